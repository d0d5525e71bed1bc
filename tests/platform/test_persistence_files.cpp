// Host-side persistence: file names, the exact-size load rule, the staged write and --save-dir.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/persistence_files.h"
#include "runtime/core/context.h"
#include "tests/support/file_calls.h"
#include "tests/support/test_cart.h"

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct SaveDirFixture : ::testing::Test {
    TestTempDir dir;
    void SetUp() override { ASSERT_TRUE(ot_platform_set_persistence_dir(dir.path.c_str())); }
    void TearDown() override { ot_platform_set_persistence_dir(nullptr); }
};

}  // namespace

TEST(PersistenceFileName, ids_are_reduced_to_a_plain_file_name) {
    struct Case { const char* id; const char* name; } cases[] = {
        {nullptr, "game"}, {"", "game"}, {"Quenmarsh", "Quenmarsh"}, {"a/b/name", "name"},
        {"/abs/path/name", "name"}, {"dir/", "dir"}, {"..", "game"}, {"../..", "game"},
        {"a\\b\\win", "win"}, {"/", "game"}, {".", "game"},
    };
    for (const Case& c : cases) EXPECT_EQ(ot_persistence_file_name(c.id), c.name) << (c.id ? c.id : "(null)");
}

TEST_F(SaveDirFixture, paths_lie_inside_the_save_directory_with_the_extension) {
    char path[OT_PERSISTENT_PATH_MAX];
    ASSERT_TRUE(sdl_get_persistent_path(path, "x/../../escape", ".sav"));
    EXPECT_EQ(std::string(path), dir.file("escape.sav"));
    ASSERT_TRUE(sdl_get_persistent_path(path, "Quenmarsh", ""));
    EXPECT_EQ(std::string(path), dir.file("Quenmarsh.sav"));
    ASSERT_TRUE(sdl_get_persistent_path(path, "Quenmarsh", ".state10"));
    EXPECT_EQ(std::string(path), dir.file("Quenmarsh.state10"));
}

TEST_F(SaveDirFixture, a_path_too_long_for_the_buffer_is_refused_not_cut) {
    std::string id(600, 'x');
    char path[OT_PERSISTENT_PATH_MAX];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_get_persistent_path(path, id.c_str(), ".sav"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too long"), std::string::npos);
    uint8_t data[4] = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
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

TEST_F(SaveDirFixture, files_one_byte_short_or_long_are_rejected_and_left_alone) {
    struct Case { const char* ext; std::vector<uint8_t> bytes; const char* what; } cases[] = {
        {".sav", {1, 2, 3}, "battery RAM"}, {".sav", {1, 2, 3, 4, 5}, "battery RAM"},
        {".rtc", {1, 2, 3}, "RTC data"}, {".rtc", {1, 2, 3, 4, 5}, "RTC data"},
    };
    for (const Case& c : cases) {
        std::string file = dir.write_file(std::string("Game") + c.ext, c.bytes);
        OTContext ctx{};
        uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        testing::internal::CaptureStderr();
        bool ok = std::string(c.ext) == ".sav" ? sdl_load_battery_ram(&ctx, "Game", buffer, 4)
                                               : sdl_load_rtc_data(&ctx, "Game", buffer, 4);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_EQ(ctx.persistence_rejected, 1);
        EXPECT_EQ(buffer[0], 0xAA);
        EXPECT_EQ(err, std::string("[OTRT] Rejected ") + c.what + " '" + file +
                           "': expected exactly 4 bytes; automatic persistence overwrite suppressed\n");
        EXPECT_EQ(read_all(file), c.bytes);
    }
}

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
    EXPECT_FALSE(exists(dir.file("Game.sav.tmp-v1")));
    // The staged data reaches the disk before the rename, and the rename before the call returns.
    std::string final_path = std::filesystem::canonical(dir.file("Game.sav")).string();
    const std::vector<std::string> expected = {
        "fsync " + final_path + ".tmp-v1",
        "rename " + final_path + ".tmp-v1 " + final_path,
        "fsync " + std::filesystem::path(final_path).parent_path().string(),
    };
    EXPECT_EQ(recorder.calls.events, expected);
}

TEST_F(SaveDirFixture, staged_write_that_cannot_reach_the_disk_removes_it_and_keeps_the_old_file) {
    dir.write_file("Game.rtc", {4, 4});
    uint8_t data[2] = {9, 9};
    FileCallRecorder recorder;
    recorder.calls.fail_fsync = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_rtc_data(nullptr, "Game", data, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] RTC data transaction v1 rejected staged write '" + dir.file("Game.rtc.tmp-v1") +
                  "' (expected 2 bytes, wrote 2); previous file retained\n");
    EXPECT_FALSE(exists(dir.file("Game.rtc.tmp-v1")));
    EXPECT_EQ(read_all(dir.file("Game.rtc")), (std::vector<uint8_t>{4, 4}));
    EXPECT_EQ(recorder.calls.events.size(), 1u) << "nothing is renamed after a failed commit";
}

TEST_F(SaveDirFixture, staged_write_that_cannot_be_renamed_keeps_the_old_file) {
    // A non-empty directory at the final path makes the replace fail.
    std::string final_path = dir.file("Game.rtc");
    ASSERT_EQ(mkdir(final_path.c_str(), 0700), 0);
    dir.write_file("Game.rtc/keep", {1});
    uint8_t data[2] = {5, 6};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_rtc_data(nullptr, "Game", data, 2));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[OTRT] RTC data transaction v1 could not atomically replace '" + final_path + "': ", 0), 0u)
        << err;
    EXPECT_NE(err.find("; previous file retained\n"), std::string::npos);
    EXPECT_FALSE(exists(final_path + ".tmp-v1"));
    EXPECT_EQ(read_all(dir.file("Game.rtc/keep")), std::vector<uint8_t>{1});
}

TEST_F(SaveDirFixture, staged_write_that_cannot_stage_reports_and_keeps_the_old_file) {
    ASSERT_EQ(mkdir(dir.file("Game.sav.tmp-v1").c_str(), 0700), 0);
    dir.write_file("Game.sav", {4});
    uint8_t data[1] = {9};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Game", data, 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[OTRT] battery RAM transaction v1 could not stage '" + dir.file("Game.sav.tmp-v1") + "': ", 0),
              0u)
        << err;
    EXPECT_EQ(read_all(dir.file("Game.sav")), std::vector<uint8_t>{4});
}

TEST_F(SaveDirFixture, staged_write_whose_data_cannot_be_written_removes_it_and_keeps_the_old_file) {
    // The staged name leads to a device that refuses every byte, as a full disk would.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string staged = dir.file("Game.sav.tmp-v1");
    ASSERT_EQ(symlink("/dev/full", staged.c_str()), 0);
    dir.write_file("Game.sav", {4, 4, 4});
    uint8_t data[3] = {9, 9, 9};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Game", data, 3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] battery RAM transaction v1 rejected staged write '" + staged +
                  "' (expected 3 bytes, wrote 3); previous file retained\n");
    struct stat st;
    EXPECT_NE(lstat(staged.c_str(), &st), 0);
    EXPECT_EQ(read_all(dir.file("Game.sav")), (std::vector<uint8_t>{4, 4, 4}));
}

TEST(PersistenceDirectory, save_dir_is_validated_and_made_absolute) {
    TestTempDir dir;
    dir.write_file("plain", {1});
    EXPECT_FALSE(ot_platform_set_persistence_dir(dir.file("plain").c_str()));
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
    EXPECT_TRUE(ot_platform_set_persistence_dir("./sub/../sub/"));
    char path[OT_PERSISTENT_PATH_MAX];
    ASSERT_TRUE(sdl_get_persistent_path(path, "Q", ".sav"));
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(std::string(path), dir.file("sub/Q.sav"));
    EXPECT_TRUE(ot_platform_set_persistence_dir(""));
}
