// Whole runs of the built program and the player's saves: battery RAM written while the game
// runs (so a killed run keeps it), the save directory checked before anything runs, a failed save
// at the end reported by the exit code, and a clock cartridge without RAM keeping its clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

namespace {

namespace fs = std::filesystem;

// A cartridge with 8 KiB of battery-backed RAM running `program` at 0x0150, after it has enabled
// the RAM.
std::vector<uint8_t> battery_cart(std::vector<uint8_t> program) {
    TestCart cart;
    cart.cart_type = 0x03;      // bank controller with RAM and battery
    cart.ram_size_code = 0x02;  // 8 KiB
    std::vector<uint8_t> code = {0x3E, 0x0A, 0xEA, 0x00, 0x00};  // enable cartridge RAM
    code.insert(code.end(), program.begin(), program.end());
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, code});
    return build_test_cart(cart);
}

// Writes three bytes once, then waits forever.
const std::vector<uint8_t> kWriteOnce = {
    0x3E, 0x5A, 0xEA, 0x00, 0xA0,  // A000 = 5A
    0x3E, 0xA5, 0xEA, 0x01, 0xA0,  // A001 = A5
    0x3E, 0x3C, 0xEA, 0xFF, 0xBF,  // BFFF = 3C
    0x18, 0xFE,                    // loop
};

// Counts in cartridge RAM for as long as it runs: every frame changes it many times over.
const std::vector<uint8_t> kWriteAlways = {
    0x21, 0x00, 0xA0,  // LD HL,A000
    0x34,              // loop: INC (HL)
    0x18, 0xFD,        // JR loop
};

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

size_t count_of(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

struct SaveRun {
    TestTempDir dir;
    std::string saves = dir.file("saves");
    ProgramLaunch launch;
    explicit SaveRun(const std::vector<uint8_t>& image) {
        dir.write_file("cart.ot", image);
        fs::create_directory(saves);
        launch.working_dir = dir.path;
        launch.args = {"--rom", "cart.ot", "--save-dir", saves, "--headless"};
    }
    ProgramRun run(std::vector<std::string> more, std::function<bool()> kill_when = nullptr) {
        ProgramLaunch with = launch;
        with.args.insert(with.args.end(), more.begin(), more.end());
        with.kill_when = kill_when;
        return run_program(with);
    }
};

}  // namespace

TEST(Saves, a_run_killed_after_the_game_wrote_its_ram_leaves_a_complete_battery_file) {
    SaveRun s(battery_cart(kWriteOnce));
    std::string sav = s.saves + "/Quenmarsh.sav";
    // No frame limit: nothing ends this run but the kill, as soon as the file is there.
    s.launch.timeout_seconds = 30;
    ProgramRun run = s.run({}, [&] { return fs::exists(sav); });
    ASSERT_TRUE(run.killed) << "exit " << run.exit_code << (run.timed_out ? ", timed out\n" : "\n") << run.err;
    std::vector<uint8_t> bytes = read_file(sav);
    ASSERT_EQ(bytes.size(), 0x2000u);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[1], 0xA5);
    EXPECT_EQ(bytes[0x1FFF], 0x3C);
    EXPECT_FALSE(fs::exists(sav + ".tmp-v1"));

    // The next run starts from it.
    ProgramRun next = s.run({"--limit-frames", "1"});
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_NE(next.out.find("[OTRT] Loaded battery RAM for 'Quenmarsh'\n"), std::string::npos) << next.out;
}

TEST(Saves, a_game_changing_its_ram_every_frame_is_written_every_few_seconds_not_every_frame) {
    SaveRun s(battery_cart(kWriteAlways));
    ProgramRun run = s.run({"--limit-frames", "750"});  // 12.6 seconds of guest time
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // One write every five seconds of guest time while the game runs, and the one at the end.
    size_t writes = count_of(run.out, "[OTRT] Saved battery RAM for 'Quenmarsh'\n");
    EXPECT_GE(writes, 2u) << run.out;
    EXPECT_LE(writes, 3u) << run.out;
}

TEST(Saves, a_battery_file_that_cannot_be_written_at_the_end_makes_the_exit_code_one) {
    SaveRun s(battery_cart(kWriteOnce));
    // A directory where the staged file must go makes every write of the battery file fail.
    fs::create_directory(s.saves + "/Quenmarsh.sav.tmp-v1");
    ProgramRun run = s.run({"--limit-frames", "2"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("[OTRT] Failed to save battery RAM for 'Quenmarsh'\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("[OTRT] battery RAM transaction v1 could not stage '"), std::string::npos) << run.err;
}

TEST(Saves, a_save_directory_that_cannot_take_files_is_refused_before_anything_runs) {
    TestTempDir dir;
    dir.write_file("cart.ot", battery_cart(kWriteOnce));
    dir.write_file("plain", {1});
    fs::create_directory(dir.file("read-only"));
    fs::create_directory(dir.file("writable"));
    chmod(dir.file("read-only").c_str(), 0555);
    // The program of the read-only case may run as another user, who must reach the directory.
    chmod(dir.path.c_str(), 0755);
    struct Case {
        const char* name;
        std::string save_dir;
        bool unprivileged;
    } cases[] = {
        {"missing", dir.file("missing"), false},
        {"a regular file", dir.file("plain"), false},
        {"a path under a regular file", dir.file("plain/saves"), false},
        {"read-only (as an unprivileged user)", dir.file("read-only"), true},
        // Refuses new files whoever asks, the superuser included.
        {"a directory of a special file system", "/proc", false},
        {"writable", dir.file("writable"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramLaunch launch;
        launch.working_dir = dir.path;
        launch.args = {"--rom", "cart.ot", "--save-dir", c.save_dir, "--headless", "--limit-frames", "1"};
        launch.unprivileged = c.unprivileged;
        ProgramRun run = run_program(launch);
        if (c.save_dir == dir.file("writable")) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_TRUE(fs::is_regular_file(c.save_dir + "/Quenmarsh.sav"));
            continue;
        }
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "Invalid save directory: " + c.save_dir + "\n");
        EXPECT_EQ(run.out, "Frame limit: 1\n");  // the echo while the options are read; nothing ran
    }
    EXPECT_FALSE(fs::exists(dir.file("read-only/Quenmarsh.sav")));
}

TEST(Saves, a_clock_cartridge_without_ram_keeps_its_clock_record_between_runs) {
    TestCart cart;
    cart.cart_type = 0x0F;  // clock and battery, no RAM
    cart.ram_size_code = 0x00;
    cart.blocks.push_back({0, 0x0100, {0x18, 0xFE}});
    SaveRun s(build_test_cart(cart));
    ProgramRun first = s.run({"--limit-frames", "1", "--rtc-unix-time", "1000000"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.out.find("[OTRT] Saved RTC data for 'Quenmarsh' (serialization v2)\n"), std::string::npos)
        << first.out;
    EXPECT_EQ(read_file(s.saves + "/Quenmarsh.rtc").size(), 40u);
    EXPECT_FALSE(fs::exists(s.saves + "/Quenmarsh.sav"));

    ProgramRun second = s.run({"--limit-frames", "1", "--rtc-unix-time", "1000100"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_NE(second.out.find("[OTRT] Loaded RTC data for 'Quenmarsh' (serialization v2)\n"), std::string::npos)
        << second.out;
}
