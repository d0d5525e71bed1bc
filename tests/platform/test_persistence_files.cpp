// Host-side persistence: file names, the exact-size load rule, the staged write and --save-dir.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/frame_dump.h"
#include "platform/persistence_files.h"
#include "runtime/core/context.h"
#include "runtime/state/persistence.h"
#include "tests/support/file_calls.h"
#include "tests/support/test_cart.h"

namespace {

// A file that is missing or cannot be opened reads as an empty vector, just like an empty file.
// Where that difference matters, a test pairs this with exists() or entries().
std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// stat follows links, so a link whose target is gone counts as missing. Any other failure of the
// call also reads as false.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Points the persistence directory at a temporary directory for the length of one test. The
// setting outlives the fixture object, so TearDown clears it with a null pointer; without that the
// next test would start with this test's directory in force.
struct SaveDirFixture : ::testing::Test {
    TestTempDir dir;
    // The names in the save directory (or one of its subdirectories), sorted.
    std::vector<std::string> entries(const std::string& sub = "") const {
        std::vector<std::string> names;
        // The listing is not recursive and includes links and subdirectories, so a staged or
        // kept-aside file left behind shows up as an extra name in the comparison.
        for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? dir.path : dir.file(sub)))
            names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, and the tests compare against fixed lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A fatal failure here makes the framework skip the test body, so no test writes saves into a
    // directory it did not choose.
    void SetUp() override { ASSERT_TRUE(ot_platform_set_persistence_dir(dir.path.c_str())); }
    void TearDown() override { ot_platform_set_persistence_dir(nullptr); }
};

// BASE/real/inner and BASE/link naming it: to the system "link/.." is BASE/real, never BASE. The
// test's working directory is BASE while it runs, for the relative paths.
struct LinkedDirFixture : ::testing::Test {
    TestTempDir dir;
    std::string base, real;
    // Read when the fixture is constructed, before SetUp changes the working directory, so
    // TearDown can go back to where the process started.
    std::string cwd = std::filesystem::current_path().string();
    void SetUp() override {
        // The temporary directory may itself be reached through a link. The expected paths are
        // compared as text with resolved ones, so the base has to be resolved first.
        base = std::filesystem::canonical(dir.path).string();
        real = base + "/real";
        std::filesystem::create_directories(real + "/inner");
        // A relative link target is read from the directory that holds the link, so "real/inner"
        // means BASE/real/inner wherever the process stands.
        ASSERT_EQ(symlink("real/inner", (base + "/link").c_str()), 0);
        ASSERT_EQ(chdir(base.c_str()), 0);
    }
    // The working directory belongs to the whole process, so it is put back before the fixture's
    // members are destroyed and before another test runs.
    void TearDown() override {
        ot_platform_set_persistence_dir(nullptr);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
    }
    // Lists BASE itself, where a purely textual reading of "link/.." would put a file. A test that
    // ends with just the expected names here proves that nothing strayed into it.
    std::vector<std::string> base_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(base))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST(PersistenceFileName, ids_are_reduced_to_a_plain_file_name) {
    // The last component that is not empty wins, with both slash and backslash as separators:
    // "a/b/name" gives "name" and "dir/" gives "dir". If nothing is left, or what is left is "."
    // or "..", the name falls back to "game", as "../.." shows.
    struct Case { const char* id; const char* name; } cases[] = {
        {nullptr, "game"}, {"", "game"}, {"Quenmarsh", "Quenmarsh"}, {"a/b/name", "name"},
        {"/abs/path/name", "name"}, {"dir/", "dir"}, {"..", "game"}, {"../..", "game"},
        {"a\\b\\win", "win"}, {"/", "game"}, {".", "game"},
    };
    for (const Case& c : cases) EXPECT_EQ(ot_persistence_file_name(c.id), c.name) << (c.id ? c.id : "(null)");
}

TEST_F(SaveDirFixture, paths_lie_inside_the_save_directory_with_the_extension) {
    char path[OT_PERSISTENT_PATH_MAX];
    // Only the last component of the id is used, so the ".." steps before "escape" cannot lead out
    // of the directory.
    ASSERT_TRUE(sdl_get_persistent_path(path, "x/../../escape", ".sav"));
    EXPECT_EQ(std::string(path), dir.file("escape.sav"));
    // An empty extension means the battery file, so the result ends in ".sav".
    ASSERT_TRUE(sdl_get_persistent_path(path, "Quenmarsh", ""));
    EXPECT_EQ(std::string(path), dir.file("Quenmarsh.sav"));
    ASSERT_TRUE(sdl_get_persistent_path(path, "Quenmarsh", ".state10"));
    EXPECT_EQ(std::string(path), dir.file("Quenmarsh.state10"));
}

TEST_F(SaveDirFixture, a_path_too_long_for_the_buffer_is_refused_not_cut) {
    // The id alone is as long as the whole buffer, before the directory, the separator, the
    // extension and the closing zero are added, so the path cannot fit whatever the directory is.
    std::string id(OT_PERSISTENT_PATH_MAX, 'x');
    char path[OT_PERSISTENT_PATH_MAX];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_get_persistent_path(path, id.c_str(), ".sav"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too long"), std::string::npos);
    uint8_t data[4] = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
    // The save call passes the refusal on instead of writing under a shortened name, which could
    // be the name of some other save.
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, id.c_str(), data, sizeof data));
    testing::internal::GetCapturedStderr();
}

TEST_F(SaveDirFixture, battery_file_of_exact_size_loads) {
    dir.write_file("Game.sav", {9, 8, 7, 6});
    uint8_t buffer[4] = {};
    EXPECT_TRUE(sdl_load_battery_ram(nullptr, "Game", buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[3], 6);
}

TEST_F(SaveDirFixture, unreadable_files_are_kept_under_a_new_name_and_the_run_starts_fresh) {
    // Each buffer is 4 bytes, so the rows try a file one byte short, one byte long and, for
    // battery RAM, an empty one. The empty file counts as a file of the wrong size, not as a
    // missing save, so it is reported and kept too.
    struct Case { const char* ext; std::vector<uint8_t> bytes; const char* what; const char* reason; } cases[] = {
        {".sav", {1, 2, 3}, "battery RAM", "it is not exactly 4 bytes long"},
        {".sav", {1, 2, 3, 4, 5}, "battery RAM", "it is not exactly 4 bytes long"},
        {".sav", {}, "battery RAM", "it is not exactly 4 bytes long"},
        {".rtc", {1, 2, 3}, "RTC data", "it is not exactly 4 bytes long"},
        {".rtc", {1, 2, 3, 4, 5}, "RTC data", "it is not exactly 4 bytes long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " of " + std::to_string(c.bytes.size()) + " bytes");
        std::string file = dir.write_file(std::string("Game") + c.ext, c.bytes);
        // An earlier unreadable file kept there is never replaced: this one takes the next number.
        std::string earlier = dir.write_file(std::string("Game") + c.ext + ".unreadable-1", {0x55});
        OTContext ctx{};
        // The filler differs from every byte in the files, so finding it unchanged after the call
        // shows that a refused load copied nothing into the buffer.
        uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        testing::internal::CaptureStderr();
        bool ok = std::string(c.ext) == ".sav" ? sdl_load_battery_ram(&ctx, "Game", buffer, 4)
                                               : sdl_load_rtc_data(&ctx, "Game", buffer, 4);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        // Since the old file has been moved out of the way, later saves can overwrite nothing of
        // value, and the context is not marked as rejected. Compare the special files further
        // down, which stay in place and do set the mark.
        EXPECT_EQ(ctx.persistence_rejected, 0);
        EXPECT_EQ(buffer[0], 0xAA);
        // Number 1 is taken by the earlier file, so this one must get number 2.
        std::string kept = file + ".unreadable-2";
        EXPECT_EQ(err, std::string("[OTRT] Could not read ") + c.what + " '" + file + "' (" + c.reason +
                           "); kept it as '" + kept + "' and starting from a fresh save\n");
        EXPECT_EQ(read_all(kept), c.bytes);
        EXPECT_EQ(read_all(earlier), std::vector<uint8_t>{0x55});
        EXPECT_FALSE(std::filesystem::exists(file));
        // Both kept files go before the next row. The rows share the names "Game.sav" and
        // "Game.rtc", and a leftover number 2 would push the next row's file to number 3.
        std::filesystem::remove(kept);
        std::filesystem::remove(earlier);
    }
}

TEST_F(SaveDirFixture, a_clock_record_of_the_right_size_with_a_foreign_magic_is_kept_aside) {
    std::vector<uint8_t> random(OT_RTC_RECORD_SIZE);
    // A fixed pattern that wraps at 8 bits, starting 11, 48, 85, 122. The size is right, so the
    // content alone can cause the refusal.
    for (size_t i = 0; i < random.size(); i++) random[i] = (uint8_t)(i * 37 + 11);
    std::string file = dir.write_file("Game.rtc", random);
    OTContext ctx{};
    uint8_t buffer[OT_RTC_RECORD_SIZE] = {};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_rtc_data(&ctx, "Game", buffer, sizeof buffer));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.persistence_rejected, 0);
    // The reason must speak of the record and not of its length, which shows that the content
    // check ran after the size check had passed.
    EXPECT_NE(err.find("its record is not one this program writes"), std::string::npos) << err;
    EXPECT_EQ(read_all(file + ".unreadable-1"), random);
}

TEST_F(SaveDirFixture, a_file_under_a_name_other_than_the_save_id_that_does_not_fit_is_left_alone) {
    // Another cartridge reads the save every cartridge shared before, and finds the game's: it is
    // no save of this cartridge, so it is neither kept aside nor a reason to stop saving.
    OTContext ctx{};
    // The context's own save id differs from the id the loads below ask for. That difference is
    // what turns a wrong-sized file from "keep it aside" into "leave it alone".
    std::strcpy(ctx.save_id, "OTHERCART");
    const std::vector<uint8_t> bytes = {1, 2, 3};
    for (const char* ext : {".sav", ".rtc"}) {
        SCOPED_TRACE(ext);
        std::string file = dir.write_file(std::string("Quenmarsh") + ext, bytes);
        uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        testing::internal::CaptureStderr();
        bool ok = std::string(ext) == ".sav" ? sdl_load_battery_ram(&ctx, "Quenmarsh", buffer, 4)
                                             : sdl_load_rtc_data(&ctx, "Quenmarsh", buffer, 4);
        EXPECT_FALSE(ok);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(ctx.persistence_rejected, 0);
        EXPECT_EQ(buffer[0], 0xAA);
        EXPECT_EQ(read_all(file), bytes);
    }
    // No ".unreadable-" copy has appeared, so neither file was renamed or duplicated.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Quenmarsh.rtc", "Quenmarsh.sav"}));
    // Its own save of the wrong size is kept aside as before.
    dir.write_file("OTHERCART.sav", bytes);
    // The id now equals the context's save id, so the same three bytes are moved aside and
    // reported.
    uint8_t buffer[4];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_battery_ram(&ctx, "OTHERCART", buffer, 4));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kept it as"), std::string::npos);
    EXPECT_TRUE(exists(dir.file("OTHERCART.sav.unreadable-1")));
}

// Battery RAM and clock record belong together: a new clock beside old RAM would describe two
// different moments. The battery file is written first, and when that fails the clock record must
// not even be attempted. The test makes a good pair, changes both halves, lets the battery write
// fail, and checks that both files still hold the first pair.
TEST_F(SaveDirFixture, a_battery_save_the_disk_refuses_leaves_its_clock_record_as_it_was) {
    OTContext* ctx = ot_context_create(Quenmarsh_default_config());
    ASSERT_NE(ctx, nullptr);
    ot_context_set_save_id(ctx, "Quenmarsh");
    OTPlatformCallbacks table{};
    table.load_battery_ram = sdl_load_battery_ram;
    table.save_battery_ram = sdl_save_battery_ram;
    table.load_rtc = sdl_load_rtc_data;
    table.save_rtc = sdl_save_rtc_data;
    // The real file functions are installed as callbacks, so the saves made through the context go
    // through the same staged writes as the direct calls in the other tests.
    ot_set_platform_callbacks(ctx, &table);
    TestCart cart;
    cart.cart_type = 0x10;  // clock, RAM and battery
    cart.ram_size_code = 2;
    std::vector<uint8_t> image = build_test_cart(cart);
    // The capture starts before the init call and runs until after the failed save, because the
    // message about the skipped clock record goes to standard output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
    ASSERT_TRUE(ot_context_save_ram(ctx));  // the last good pair
    std::vector<uint8_t> sav = read_all(dir.file("Quenmarsh.sav")), rtc = read_all(dir.file("Quenmarsh.rtc"));
    // RAM and clock both change, so writing either file would make it differ from the copies read
    // above.
    ctx->eram[0] = 0x77;
    ctx->rtc.s = 33;
    {
        // The recorder lives only inside this block, so the injected error is gone by the time the
        // context is destroyed and saves again.
        FileCallRecorder recorder;
        // The disk is full when the battery RAM is written; the clock record would still fit.
        recorder.calls.on_write = [&](const std::string& file) {
            recorder.calls.write_error = file.find(".sav.tmp-v1") != std::string::npos ? ENOSPC : 0;
        };
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ot_context_save_ram(ctx));
        testing::internal::GetCapturedStderr();
        for (const std::string& file : recorder.calls.written)
            EXPECT_EQ(file.find(".rtc"), std::string::npos) << file;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[OTRT] Did not save RTC data for 'Quenmarsh'"), std::string::npos) << out;
    EXPECT_EQ(read_all(dir.file("Quenmarsh.sav")), sav);
    EXPECT_EQ(read_all(dir.file("Quenmarsh.rtc")), rtc);
    EXPECT_EQ(entries(), (std::vector<std::string>{"Quenmarsh.rtc", "Quenmarsh.sav"}));
    testing::internal::CaptureStdout();
    // Destroying the context saves once more, which shows that the failed save did not switch off
    // later ones.
    ot_context_destroy(ctx);  // with room on the disk again, the pair is written
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_all(dir.file("Quenmarsh.sav"))[0], 0x77);
    EXPECT_NE(read_all(dir.file("Quenmarsh.rtc")), rtc);
}

// A first run has no save yet, so a missing file gives a plain false with no message and no mark
// on the context.
TEST_F(SaveDirFixture, a_missing_file_is_no_rejection) {
    OTContext ctx{};
    uint8_t buffer[4];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_battery_ram(&ctx, "Missing", buffer, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx.persistence_rejected, 0);
}

TEST_F(SaveDirFixture, staged_write_replaces_the_file_and_leaves_no_staged_file) {
    dir.write_file("Game.sav", {1, 1});
    uint8_t data[3] = {5, 6, 7};
    FileCallRecorder recorder;
    EXPECT_TRUE(sdl_save_battery_ram(nullptr, "Game", data, 3));
    EXPECT_EQ(read_all(dir.file("Game.sav")), (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(entries(), std::vector<std::string>{"Game.sav"});
    // The staged data reaches the disk before the rename, and the rename before the call returns.
    std::string final_path = std::filesystem::canonical(dir.file("Game.sav")).string();
    // A fatal check, because the next line indexes the list.
    ASSERT_EQ(recorder.calls.events.size(), 3u);
    // The end of the staged name varies, so it is taken from the first event and then checked for
    // the expected beginning; rfind with position 0 is a "starts with" test.
    std::string staged = recorder.calls.events[0].substr(std::strlen("fsync "));
    EXPECT_EQ(staged.rfind(final_path + ".tmp-v1.", 0), 0u) << staged;
    // Syncing the data first means that a crash after the rename cannot leave the final name
    // pointing at unwritten data. Syncing the parent directory last makes the new name itself
    // durable.
    const std::vector<std::string> expected = {
        "fsync " + staged,
        "rename " + staged + " " + final_path,
        "fsync " + std::filesystem::path(final_path).parent_path().string(),
    };
    EXPECT_EQ(recorder.calls.events, expected);
}

TEST_F(SaveDirFixture, two_staged_writes_at_once_never_share_a_staged_file) {
    // The second write starts while the first is writing its staged file, as a second program
    // on the same directory would; each stages under a name of its own.
    dir.write_file("Game.sav", {1});
    uint8_t first[2] = {1, 1};
    uint8_t second[2] = {2, 2};
    FileCallRecorder recorder;
    bool nested = false;
    // The nested save calls this hook again, and the flag stops the second level from starting a
    // third.
    recorder.calls.on_write = [&](const std::string&) {
        if (nested) return;
        nested = true;
        EXPECT_TRUE(sdl_save_battery_ram(nullptr, "Game", second, 2));
    };
    // The nested save runs to its end inside this call, so the file holds {2, 2} for a moment
    // before the outer rename puts {1, 1} there. A shared staged name would have mixed the two
    // writes.
    EXPECT_TRUE(sdl_save_battery_ram(nullptr, "Game", first, 2));
    ASSERT_EQ(recorder.calls.written.size(), 2u);
    EXPECT_NE(recorder.calls.written[0], recorder.calls.written[1]);
    // The first write was the last to be renamed into place; nothing staged is left behind.
    EXPECT_EQ(read_all(dir.file("Game.sav")), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(entries(), std::vector<std::string>{"Game.sav"});
}

TEST_F(SaveDirFixture, a_staged_name_already_taken_is_passed_over_not_truncated) {
    // A file of a killed program may hold any name: the exclusive create moves on to the next.
    dir.write_file("Game.sav", {1});
    uint8_t data[1] = {3};
    FileCallRecorder recorder;
    ASSERT_TRUE(sdl_save_battery_ram(nullptr, "Game", data, 1));
    // Staged names end in "-N". The first save reveals the current number, from which the test
    // predicts the next one.
    std::string used = recorder.calls.written.at(0);
    // Keeps everything up to and including the last dash and adds one to the number, so a name
    // ending in "-0" becomes one ending in "-1".
    std::string next = used.substr(0, used.rfind('-') + 1) + std::to_string(std::stoul(used.substr(used.rfind('-') + 1)) + 1);
    // The temporary stream is destroyed at the end of the statement, so the file is complete and
    // closed before the next save looks for a name.
    std::ofstream(next) << "foreign";
    ASSERT_TRUE(sdl_save_battery_ram(nullptr, "Game", data, 1));
    EXPECT_NE(recorder.calls.written.at(1), next);
    EXPECT_EQ(read_all(next), (std::vector<uint8_t>{'f', 'o', 'r', 'e', 'i', 'g', 'n'}));
}

TEST_F(SaveDirFixture, staged_write_that_cannot_reach_the_disk_removes_it_and_keeps_the_old_file) {
    dir.write_file("Game.rtc", {4, 4});
    uint8_t data[2] = {9, 9};
    FileCallRecorder recorder;
    // The write itself goes through and the sync fails, which is why the message below says "wrote
    // 2" and still rejects the file. Data that was accepted but not synced must not replace a good
    // save.
    recorder.calls.fail_fsync = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_rtc_data(nullptr, "Game", data, 2));
    ASSERT_EQ(recorder.calls.written.size(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] RTC data transaction v1 rejected staged write '" + recorder.calls.written[0] +
                  "' (expected 2 bytes, wrote 2): Input/output error; previous file retained\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"Game.rtc"});
    EXPECT_EQ(read_all(dir.file("Game.rtc")), (std::vector<uint8_t>{4, 4}));
    // The one event is the failed sync of the staged file; neither a rename nor a directory sync
    // follows.
    EXPECT_EQ(recorder.calls.events.size(), 1u) << "nothing is renamed after a failed commit";
}

TEST_F(SaveDirFixture, staged_write_that_cannot_be_renamed_keeps_the_old_file) {
    // A directory at the final path is no save: it is refused, never replaced.
    std::string final_path = dir.file("Game.rtc");
    ASSERT_EQ(mkdir(final_path.c_str(), 0700), 0);
    // A file inside lets the last check show that the directory was left alone, content included.
    dir.write_file("Game.rtc/keep", {1});
    uint8_t data[2] = {5, 6};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_rtc_data(nullptr, "Game", data, 2));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[OTRT] RTC data transaction v1 could not atomically replace '" + final_path +
                       "': not a regular file; previous file retained\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"Game.rtc"});
    EXPECT_EQ(read_all(dir.file("Game.rtc/keep")), std::vector<uint8_t>{1});
}

TEST_F(SaveDirFixture, a_rename_refused_by_the_system_keeps_the_old_file_and_names_the_reason) {
    // The directory that holds the save takes no new entry once the staged file exists.
    dir.write_file("Game.sav", {4});
    uint8_t data[1] = {9};
    FileCallRecorder recorder;
    // The hook runs while the staged file is being written, after the save was still seen as a
    // regular file. The swap to a directory is thus met by the rename itself and not by the
    // earlier check that the previous test exercises.
    recorder.calls.on_write = [&](const std::string& staged) {
        // Moving the save onto a non-empty directory cannot succeed.
        std::filesystem::rename(dir.file("Game.sav"), dir.file("kept"));
        std::filesystem::create_directory(dir.file("Game.sav"));
        dir.write_file("Game.sav/inside", {1});
        (void)staged;
    };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Game", data, 1));
    std::string err = testing::internal::GetCapturedStderr();
    // Only the beginning and the end of the message are compared, so the test does not depend on
    // which reason the system gives for the refused rename.
    EXPECT_EQ(err.rfind("[OTRT] battery RAM transaction v1 could not atomically replace '" + dir.file("Game.sav") + "': ", 0),
              0u)
        << err;
    EXPECT_NE(err.find("; previous file retained\n"), std::string::npos);
    // "kept" is the old save the hook moved, and no staged file is left beside it.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Game.sav", "kept"}));
}

TEST_F(SaveDirFixture, staged_write_that_cannot_stage_reports_and_keeps_the_old_file) {
    // The save is a link into a directory that is gone: the staged file cannot be created
    // beside the file the link names.
    std::filesystem::create_directory(dir.file("elsewhere"));
    dir.write_file("elsewhere/Game.sav", {4});
    // The link target is relative to the save directory. Renaming "elsewhere" afterwards leaves
    // the link dangling while the old data survives under "moved".
    ASSERT_EQ(symlink("elsewhere/Game.sav", dir.file("Game.sav").c_str()), 0);
    std::filesystem::rename(dir.file("elsewhere"), dir.file("moved"));
    uint8_t data[1] = {9};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Game", data, 1));
    std::string err = testing::internal::GetCapturedStderr();
    // The staged path named is beside the link's target, not beside the link. A rename replaces a
    // file in one step only within one file system, so staging has to happen where the final file
    // lies.
    EXPECT_EQ(err.rfind("[OTRT] battery RAM transaction v1 could not stage '" + dir.file("elsewhere/Game.sav.tmp-v1."), 0),
              0u)
        << err;
    EXPECT_NE(err.find("': No such file or directory; previous file retained\n"), std::string::npos) << err;
    EXPECT_EQ(read_all(dir.file("moved/Game.sav")), std::vector<uint8_t>{4});
}

TEST_F(SaveDirFixture, staged_write_whose_data_cannot_be_written_names_the_reason_and_keeps_the_old_file) {
    dir.write_file("Game.sav", {4, 4, 4});
    uint8_t data[3] = {9, 9, 9};
    FileCallRecorder recorder;
    // The write fails before any byte is accepted, so the message reports 0 of 3 bytes, unlike the
    // failed sync above, which reports them all.
    recorder.calls.write_error = ENOSPC;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Game", data, 3));
    ASSERT_EQ(recorder.calls.written.size(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] battery RAM transaction v1 rejected staged write '" + recorder.calls.written[0] +
                  "' (expected 3 bytes, wrote 0): No space left on device; previous file retained\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"Game.sav"});
    EXPECT_EQ(read_all(dir.file("Game.sav")), (std::vector<uint8_t>{4, 4, 4}));
}

TEST_F(SaveDirFixture, a_save_that_is_a_link_is_written_through_to_the_file_it_names) {
    std::filesystem::create_directory(dir.file("synced"));
    dir.write_file("synced/real.sav", {1, 2});
    ASSERT_EQ(symlink("synced/real.sav", dir.file("Game.sav").c_str()), 0);
    uint8_t data[2] = {7, 8};
    EXPECT_TRUE(sdl_save_battery_ram(nullptr, "Game", data, 2));
    // Renaming onto the link's own name would replace the link with a regular file and cut the
    // save off from the place it is kept in; resolving the link first keeps it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("Game.sav")));
    EXPECT_EQ(read_all(dir.file("synced/real.sav")), (std::vector<uint8_t>{7, 8}));
    // The staged file was made in this directory, so this is where a leftover would show.
    EXPECT_EQ(entries("synced"), std::vector<std::string>{"real.sav"});
    uint8_t back[2] = {};
    EXPECT_TRUE(sdl_load_battery_ram(nullptr, "Game", back, 2));
    EXPECT_EQ(back[1], 8);
}

TEST_F(SaveDirFixture, a_link_climbing_out_of_a_linked_save_directory_reaches_the_file_it_names) {
    // The save directory is itself a link; ".." in the save's link means the real parent.
    std::filesystem::create_directories(dir.file("outer/saves"));
    std::filesystem::create_directories(dir.file("outer/synced"));
    dir.write_file("outer/synced/real.sav", {1});
    // Read from the directory that really holds the link, this leads to outer/synced/real.sav.
    // Read as text from the path through "saves", it would lead to "synced" directly under the
    // temporary directory, which the last check shows was never created.
    ASSERT_EQ(symlink("../synced/real.sav", dir.file("outer/saves/Game.sav").c_str()), 0);
    ASSERT_EQ(symlink("outer/saves", dir.file("saves").c_str()), 0);
    ASSERT_TRUE(ot_platform_set_persistence_dir(dir.file("saves").c_str()));
    uint8_t data[1] = {9};
    EXPECT_TRUE(sdl_save_battery_ram(nullptr, "Game", data, 1));
    EXPECT_EQ(read_all(dir.file("outer/synced/real.sav")), std::vector<uint8_t>{9});
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("outer/saves/Game.sav")));
    EXPECT_FALSE(exists(dir.file("synced")));
}

TEST_F(SaveDirFixture, special_files_are_refused_at_once_and_never_replaced) {
    // A pipe nobody writes to would block a reader forever; a device would feed it forever.
    ASSERT_EQ(mkfifo(dir.file("Pipe.sav").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("Zero.sav").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("Folder.sav").c_str(), 0700), 0);
    for (const char* id : {"Pipe", "Zero", "Folder"}) {
        SCOPED_TRACE(id);
        std::string path = dir.file(std::string(id) + ".sav");
        OTContext ctx{};
        uint8_t buffer[4] = {1, 2, 3, 4};
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sdl_load_battery_ram(&ctx, id, buffer, 4));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[OTRT] Rejected battery RAM '" + path +
                      "': not a regular file; automatic persistence overwrite suppressed\n");
        // These files stay where they are, so the context is marked to keep automatic saves from
        // writing over them.
        EXPECT_EQ(ctx.persistence_rejected, 1);
        EXPECT_EQ(buffer[0], 1);
        // The save has its own check and does not rely on the mark the load has just set.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sdl_save_battery_ram(&ctx, id, buffer, 4));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("': not a regular file; previous file retained\n"),
                  std::string::npos);
    }
    struct stat st;
    // lstat looks at the entry itself and, unlike opening the path, does not wait for a writer on
    // the pipe.
    ASSERT_EQ(lstat(dir.file("Pipe.sav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("Zero.sav")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("Folder.sav")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Folder.sav", "Pipe.sav", "Zero.sav"}));
}

TEST_F(SaveDirFixture, a_second_claim_on_the_save_directory_is_refused_while_the_first_holds_it) {
    char lock_path[OT_PERSISTENT_PATH_MAX];
    ASSERT_TRUE(sdl_get_persistent_path(lock_path, "Quenmarsh", ".lock"));
    // Another program holds the directory.
    int other = open(lock_path, O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the open file and not to the process, so a second open in this same
    // process conflicts with it just as another program's would.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_platform_claim_battery_files("Quenmarsh", true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Save directory " + dir.path +
                  " is in use by another running Vesperline; start this one with --save-dir DIR to keep its saves "
                  "elsewhere\n");
    // Closing the only descriptor drops the lock, as the end of the other program would.
    close(other);
    // Once it has ended, the directory is free; now this program holds it against others.
    EXPECT_TRUE(ot_platform_claim_battery_files("Quenmarsh", true));
    // Opened without O_CREAT, so this also requires that the claim left the lock file in place.
    other = open(lock_path, O_RDWR);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    ot_platform_release_battery_files();
}

// The save directory removed and made again under the run (here: its lock file removed): the
// run takes the lock again before it writes there. When another program took it first, the run
// says so once and writes nothing more there, even after that program has ended: it may have
// saved its own progress there.
TEST_F(SaveDirFixture, a_lock_lost_with_its_directory_is_taken_again_unless_another_program_took_it) {
    char lock_path[OT_PERSISTENT_PATH_MAX];
    ASSERT_TRUE(sdl_get_persistent_path(lock_path, "Quenmarsh", ".lock"));
    const std::vector<uint8_t> save(16, 7);
    const uint8_t* data = save.data();
    ASSERT_TRUE(ot_platform_claim_battery_files("Quenmarsh", true));

    // The run still holds a lock, but on a file that no longer has a name. Another program would
    // create a new file there and lock that one without any conflict.
    std::filesystem::remove(lock_path);
    testing::internal::CaptureStderr();
    // The save notices that the lock file is gone and takes a new lock before it writes, without a
    // message.
    EXPECT_TRUE(sdl_save_battery_ram(nullptr, "Quenmarsh", data, save.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    int probe = open(lock_path, O_RDWR);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the lock was not taken again";
    close(probe);

    std::filesystem::remove(lock_path);
    std::filesystem::remove(dir.file("Quenmarsh.sav"));
    // This time the other descriptor creates and locks the new file first, before the run has a
    // chance to do so at its next save.
    int other = open(lock_path, O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Quenmarsh", data, save.size()));
    EXPECT_FALSE(sdl_save_rtc_data(nullptr, "Quenmarsh", data, save.size()));
    close(other);
    // The lock is free again here, and the save is still refused: losing the directory once is
    // remembered for the rest of the claim.
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Quenmarsh", data, save.size()));
    // Three saves were refused, two before and one after the other program ended, and the line
    // appears once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] Save directory " + dir.path +
                  " is now in use by another running Vesperline, started there while the directory was gone; this "
                  "run writes no more saves there\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"Quenmarsh.lock"}));
    ot_platform_release_battery_files();
}

TEST_F(SaveDirFixture, a_lock_left_by_a_killed_program_does_not_block) {
    char lock_path[OT_PERSISTENT_PATH_MAX];
    ASSERT_TRUE(sdl_get_persistent_path(lock_path, "Quenmarsh", ".lock"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(lock_path, O_RDWR | O_CREAT, 0600);
        // The child waits for the lock without LOCK_NB, because the parent's probe may hold it for
        // an instant. It leaves with _exit so that it does not run the test program's exit
        // handlers or flush its buffered output a second time.
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        for (;;) pause();
    }
    // Wait until the child holds the lock, then kill it as a crash would.
    bool held = false;
    // Up to 500 tries with 2 ms between them, so about a second before the test gives up on a
    // child that never got the lock.
    for (int i = 0; i < 500 && !held; ++i) {
        int fd = open(lock_path, O_RDWR);
        // Before the child has created the file the open fails and counts as not held. If the
        // probe does get the lock, the close below gives it back to the child.
        held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) close(fd);
        if (!held) usleep(2000);
    }
    kill(child, SIGKILL);
    // Waiting for the child guarantees that the system has closed its descriptors, and with them
    // dropped the lock, before the claim below.
    waitpid(child, nullptr, 0);
    // Checked after the child is killed and collected, so a failure here does not leave it
    // running.
    ASSERT_TRUE(held);
    EXPECT_TRUE(exists(lock_path));
    dir.write_file("Quenmarsh.sav", {1});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ot_platform_claim_battery_files("Quenmarsh", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ot_platform_release_battery_files();
    // The lock file outlives both the killed program and the release; what counts is the lock on
    // it, not its presence.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Quenmarsh.lock", "Quenmarsh.sav"}));
}

TEST_F(SaveDirFixture, staged_files_of_programs_no_longer_running_are_removed_for_every_kind_of_save) {
    // A child that ended stands for a program killed while it wrote; this process and process 1
    // stand for programs still running, whose staged files are theirs to finish.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    // A child that has ended but has not been waited for still has a process entry. Collecting it
    // makes its number one that names no process.
    waitpid(child, nullptr, 0);
    std::string dead = std::to_string(child), alive = std::to_string(getpid());
    std::string linked = dir.file("linked");
    std::filesystem::create_directory(linked);
    dir.write_file("linked/real.state2", {1});
    std::filesystem::create_symlink(linked + "/real.state2", dir.file("Quenmarsh.state2"));
    // Battery and clock files stage as ".tmp-v1.PID-N" and states as ".tmp.PID-N". The last name
    // lies in the linked directory, because a state that is a link is staged beside the file it
    // names.
    const std::vector<std::string> gone = {
        "Quenmarsh.sav.tmp-v1." + dead + "-0", "Quenmarsh.rtc.tmp-v1." + dead + "-1",
        "Quenmarsh.state1.tmp." + dead + "-2", "Quenmarsh.state10.tmp." + dead + "-3",
        "linked/real.state2.tmp." + dead + "-4"};
    // Each name misses one condition: a process still running (this one, then process 1), no "-N"
    // part, a part after the dash that is no number, another game's id, and a file unrelated to
    // saves.
    const std::vector<std::string> kept = {
        "Quenmarsh.sav.tmp-v1." + alive + "-0", "Quenmarsh.sav.tmp-v1.1-0", "Quenmarsh.sav.tmp-v1." + dead,
        "Quenmarsh.sav.tmp-v1." + dead + "-x", "Other.sav.tmp-v1." + dead + "-0", "notes.txt"};
    for (const std::string& name : gone) dir.write_file(name, {1});
    for (const std::string& name : kept) dir.write_file(name, {1});
    ot_platform_remove_abandoned_staged_files("Quenmarsh");
    for (const std::string& name : gone) EXPECT_FALSE(exists(dir.file(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(exists(dir.file(name))) << name;
    EXPECT_TRUE(exists(linked + "/real.state2"));
}

TEST_F(SaveDirFixture, the_lock_lies_beside_the_save_a_link_names) {
    std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    dir.write_file("shared/Quenmarsh.sav", {1});
    std::filesystem::create_symlink(shared + "/Quenmarsh.sav", dir.file("Quenmarsh.sav"));
    // Another program writes the same save from the directory that holds it.
    int other = open((shared + "/Quenmarsh.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_platform_claim_battery_files("Quenmarsh", false));
    // The message names the directory of the link's target, which is where the two programs would
    // collide.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Save directory " + shared + " is in use"), std::string::npos);
    close(other);
    EXPECT_TRUE(ot_platform_claim_battery_files("Quenmarsh", false));
    ot_platform_release_battery_files();
    EXPECT_FALSE(exists(dir.file("Quenmarsh.lock")));
}

TEST_F(SaveDirFixture, the_clock_record_is_locked_beside_the_file_a_link_names) {
    std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    dir.write_file("shared/Quenmarsh.rtc", std::vector<uint8_t>(OT_RTC_RECORD_SIZE));
    std::filesystem::create_symlink(shared + "/Quenmarsh.rtc", dir.file("Quenmarsh.rtc"));
    // Another program, whose battery save lies elsewhere, writes the same clock record.
    int other = open((shared + "/Quenmarsh.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // With false the claim covers the battery file alone, so it succeeds although the lock beside
    // the clock record is held.
    EXPECT_TRUE(ot_platform_claim_battery_files("Quenmarsh", false));  // no clock: the record is not written
    ot_platform_release_battery_files();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_platform_claim_battery_files("Quenmarsh", true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Save directory " + shared +
                  " is in use by another running Vesperline; start this one with --save-dir DIR to keep its saves "
                  "elsewhere\n");
    // The refused claim holds nothing: the battery file's own lock is free for the next program.
    int mine = open(dir.file("Quenmarsh.lock").c_str(), O_RDWR);
    ASSERT_GE(mine, 0);
    EXPECT_EQ(flock(mine, LOCK_EX | LOCK_NB), 0);
    // The probe has to be closed before the next claim, which would otherwise meet this lock as
    // another program's.
    close(mine);
    close(other);
    // Once the other has ended, this program holds both places.
    EXPECT_TRUE(ot_platform_claim_battery_files("Quenmarsh", true));
    // The two files lie in different directories, so a full claim holds one lock in each.
    for (const std::string& lock : {dir.file("Quenmarsh.lock"), shared + "/Quenmarsh.lock"}) {
        int fd = open(lock.c_str(), O_RDWR);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << lock;
        close(fd);
    }
    ot_platform_release_battery_files();
}

// The claim looks at the files before the run starts, so the player hears of a save that cannot
// work before making any progress. The pipe matters only when the cartridge has a clock, as the
// two calls show.
TEST_F(SaveDirFixture, a_claim_refuses_battery_files_that_are_not_regular_files) {
    ASSERT_EQ(mkfifo(dir.file("Quenmarsh.rtc").c_str(), 0600), 0);
    EXPECT_TRUE(ot_platform_claim_battery_files("Quenmarsh", false));  // no clock: the record is not read
    ot_platform_release_battery_files();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_platform_claim_battery_files("Quenmarsh", true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] '" + dir.file("Quenmarsh.rtc") +
                  "' is not a regular file, so it can hold no save; move it away or start with --save-dir DIR\n");
}

TEST_F(LinkedDirFixture, a_save_dir_through_a_link_and_up_is_the_directory_the_system_reaches) {
    // One absolute and one relative spelling, the latter with a trailing slash. Both go into
    // "link", which is real/inner, and then up to "real".
    for (const std::string& given : {base + "/link/..", std::string("link/../")}) {
        SCOPED_TRACE(given);
        ASSERT_TRUE(ot_platform_set_persistence_dir(given.c_str()));
        char path[OT_PERSISTENT_PATH_MAX];
        ASSERT_TRUE(sdl_get_persistent_path(path, "Quenmarsh", ".sav"));
        EXPECT_EQ(std::string(path), real + "/Quenmarsh.sav");
        uint8_t data[2] = {7, 8};
        EXPECT_TRUE(sdl_save_battery_ram(nullptr, "Quenmarsh", data, 2));
        EXPECT_EQ(read_all(real + "/Quenmarsh.sav"), (std::vector<uint8_t>{7, 8}));
        // Removed so that the second spelling has to write the file itself to pass.
        std::filesystem::remove(real + "/Quenmarsh.sav");
    }
    EXPECT_EQ(base_entries(), (std::vector<std::string>{"link", "real"}));
}

// The terminal stays quiet when the directory is the one typed; otherwise the user learns where
// the saves really go.
TEST_F(LinkedDirFixture, start_up_names_the_resolved_save_dir_when_it_is_not_the_one_typed) {
    // The line appears when the resolved absolute path differs from the text given. The relative
    // "real" is therefore reported although no link is involved, while trailing slashes alone do
    // not count as a difference.
    struct Case {
        std::string given;
        std::string shown;  // "" for no line
    } cases[] = {
        {base + "/link/..", real},
        {base + "/link", real + "/inner"},
        {base + "/./real/inner/../", real},
        {"link/..", real},
        {"real", real},
        {real, ""},
        {real + "//", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ASSERT_TRUE(ot_platform_set_persistence_dir(c.given.c_str()));
        testing::internal::CaptureStderr();
        // A directory has already been set, so this call keeps it and merely reports it where
        // needed.
        ot_platform_choose_default_persistence_dir();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.shown.empty() ? "" : "[OTRT] Persistence files in " + c.shown + "\n");
    }
}

// A screenshot or an input record named through a link and up lands where the system puts it,
// and the path the lines name is that place.
TEST_F(LinkedDirFixture, a_written_file_path_names_the_place_the_system_gives_it) {
    // A path that climbs with ".." comes back resolved and absolute, even when it was typed as a
    // relative one. Without "..", the last row loses just its "." step and stays relative.
    struct Case {
        std::string given;
        std::string named;
    } cases[] = {
        {base + "/link/../shot.ppm", real + "/shot.ppm"},
        {"link/../rec.txt", real + "/rec.txt"},
        {base + "/./real//inner/shot.ppm", real + "/inner/shot.ppm"},
        {"real/./inner/rec.txt", "real/inner/rec.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::string path = resolve_writable_path(c.given.c_str());
        EXPECT_EQ(path, c.named);
        // Opening the path as typed lets the system decide where the file goes; the next check
        // then looks for it under the returned name. The four expected names differ, so no row can
        // pass on an earlier row's file.
        ASSERT_TRUE(std::ofstream(c.given).good());
        EXPECT_TRUE(exists(c.named));
    }
    EXPECT_EQ(base_entries(), (std::vector<std::string>{"link", "real"}));
}

// The system climbs out of a directory only: after a dangling link, a plain file or nothing, a
// ".." is no way up, and a lexical reading would put the file in the working directory. Such a
// path is left as typed, and the write fails with the system's reason.
TEST_F(LinkedDirFixture, a_path_the_system_cannot_climb_out_of_is_left_as_typed) {
    // The target does not exist, so the link itself is present but cannot be entered.
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_TRUE(std::ofstream("plain").good());
    struct Case {
        const char* given;
        const char* reason;
    } cases[] = {
        {"dangling/../shot.ppm", "No such file or directory"},
        {"plain/../shot.ppm", "Not a directory"},
        {"missing/../shot.ppm", "No such file or directory"},
        {"link/../dangling/../shot.ppm", "No such file or directory"},
    };
    // One blank picture of 160 by 144 pixels serves every row, since the file cannot be opened in
    // any of them.
    std::vector<uint32_t> picture(160 * 144, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // In the last row "link/.." does lead to "real", but "real" holds no "dangling"; the entry
        // of that name lies in BASE. One step that cannot be climbed leaves the whole path
        // unresolved.
        EXPECT_EQ(resolve_writable_path(c.given), c.given);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_ppm(c.given, picture.data(), 1));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[AUTO] Failed to save screenshot: ") + c.given + " (" + c.reason + ")\n");
    }
    // A textual reading would have dropped the name before ".." and written shot.ppm here.
    EXPECT_EQ(base_entries(), (std::vector<std::string>{"dangling", "link", "plain", "real"}));
    EXPECT_FALSE(exists(real + "/shot.ppm"));
}

// The limit is the system's for the path it resolves, however short the name typed.
TEST_F(LinkedDirFixture, the_length_limit_applies_to_the_directory_a_link_leads_to) {
    // Each step adds a slash and at most 200 letters, within the usual 255-byte limit for one
    // name, and the loop ends at 4000 to 4002 bytes. That is below the 4096-byte path limit on
    // Linux, so the directory can be created and is still too long for saves.
    std::string deep = real;
    while (deep.size() < 4000) deep += "/" + std::string(std::min<size_t>(200, 4000 - deep.size() + 1), 'd');
    std::filesystem::create_directories(deep);
    ASSERT_EQ(symlink(deep.c_str(), "short"), 0);
    EXPECT_FALSE(ot_platform_set_persistence_dir("short"));
    std::string problem = ot_persistence_dir_length_problem("short");
    // The number reported is the length of the resolved directory, not the 5 bytes of "short".
    EXPECT_EQ(problem.rfind("its path is " + std::to_string(deep.size()) + " bytes long", 0), 0u) << problem;
}

TEST(PersistenceDirectory, save_dir_is_validated_and_made_absolute) {
    TestTempDir dir;
    dir.write_file("plain", {1});
    EXPECT_FALSE(ot_platform_set_persistence_dir(dir.file("plain").c_str()));
    // A missing directory is refused and not created, so a mistyped path does not quietly become a
    // new, empty save directory.
    EXPECT_FALSE(ot_platform_set_persistence_dir(dir.file("missing").c_str()));
    // A refused directory leaves the previous one in force.
    ASSERT_TRUE(ot_platform_set_persistence_dir(dir.path.c_str()));
    EXPECT_FALSE(ot_platform_set_persistence_dir(dir.file("plain").c_str()));
    char kept[OT_PERSISTENT_PATH_MAX];
    ASSERT_TRUE(sdl_get_persistent_path(kept, "Q", ".rtc"));
    EXPECT_EQ(std::string(kept), dir.file("Q.rtc"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_EQ(mkdir("sub", 0700), 0);
    // A relative path is fixed against the working directory at the time of this call, and its
    // dots and trailing slash are dropped.
    EXPECT_TRUE(ot_platform_set_persistence_dir("./sub/../sub/"));
    char path[OT_PERSISTENT_PATH_MAX];
    ASSERT_TRUE(sdl_get_persistent_path(path, "Q", ".sav"));
    // Going back comes before the comparison, so the test program continues in its own directory
    // even when the comparison fails.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(std::string(path), dir.file("sub/Q.sav"));
    EXPECT_TRUE(ot_platform_set_persistence_dir(""));
}
