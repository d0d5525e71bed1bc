// Whole runs of the built program and the player's saves: battery RAM written while the game
// runs (so a killed run keeps it), the save directory checked before anything runs, a failed save
// at the end reported by the exit code, and a clock cartridge without RAM keeping its clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

namespace {

namespace fs = std::filesystem;

// The game's cartridge is known by its header title: a cartridge with it keeps the game's files
// ("Quenmarsh.sav" ...), as the carts of these tests do unless a test says otherwise.
TestCart game_titled() {
    TestCart cart;
    cart.title = "QUENMARSH";
    return cart;
}

// A cartridge with 8 KiB of battery-backed RAM running `program` at 0x0150, after it has enabled
// the RAM. Type 0x03 is a bank controller with RAM and battery, 0x10 one with a clock too.
std::vector<uint8_t> battery_cart(std::vector<uint8_t> program, uint8_t cart_type = 0x03) {
    TestCart cart = game_titled();
    cart.cart_type = cart_type;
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

// Takes a directory away from under a running program in one step, as `mv` would: the program
// may be writing a staged file in it at that very moment, which a removal file by file would
// meet as "Directory not empty". The renamed directory is then removed, as often as it takes.
void take_away(const std::string& dir) {
    std::string aside = dir + ".taken-away";
    fs::rename(dir, aside);
    std::error_code ec;
    while (fs::remove_all(aside, ec), fs::exists(aside)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    ProgramRun run(std::vector<std::string> more, std::function<bool(const ProgramRun&)> kill_when = nullptr) {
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
    ProgramRun run = s.run({}, [&](const ProgramRun&) { return fs::exists(sav); });
    ASSERT_TRUE(run.killed) << "exit " << run.exit_code << (run.timed_out ? ", timed out\n" : "\n") << run.err;
    std::vector<uint8_t> bytes = read_file(sav);
    ASSERT_EQ(bytes.size(), 0x2000u);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[1], 0xA5);
    EXPECT_EQ(bytes[0x1FFF], 0x3C);
    EXPECT_EQ(names_in(s.saves), (std::vector<std::string>{"Quenmarsh.lock", "Quenmarsh.sav"}));

    // The next run starts from it.
    ProgramRun next = s.run({"--limit-frames", "1"});
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_NE(next.out.find("[OTRT] Loaded battery RAM for 'Quenmarsh'\n"), std::string::npos) << next.out;
}

TEST(Saves, a_game_changing_its_ram_every_frame_is_written_every_few_seconds_not_every_frame) {
    SaveRun s(battery_cart(kWriteAlways));
    // A log file has a line for every write.
    std::string log = s.dir.file("run.log");
    ProgramRun run = s.run({"--limit-frames", "750", "--log-file", log});  // 12.6 seconds of guest time
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<uint8_t> bytes = read_file(log);
    std::string text(bytes.begin(), bytes.end());
    // One write every five seconds of guest time while the game runs, and the one at the end.
    size_t writes = count_of(text, "[OTRT] Saved battery RAM for 'Quenmarsh'\n");
    EXPECT_GE(writes, 2u) << text;
    EXPECT_LE(writes, 3u) << text;

    // The terminal has only the first.
    ProgramRun quiet = s.run({"--limit-frames", "750"});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(count_of(quiet.out, "[OTRT] Saved battery RAM for 'Quenmarsh'\n"), 1u) << quiet.out;
}

TEST(Saves, a_battery_file_that_cannot_be_written_at_the_end_makes_the_exit_code_one) {
    SaveRun s(battery_cart(kWriteOnce));
    // The save is a link to a file in a folder this run may read but not write to: the staged
    // file cannot be created beside it, so every write of the battery file fails.
    std::string folder = s.dir.file("read-only");
    fs::create_directory(folder);
    std::vector<uint8_t> good(0x2000, 0x11);
    s.dir.write_file("read-only/Quenmarsh.sav", good);
    fs::create_symlink(folder + "/Quenmarsh.sav", s.saves + "/Quenmarsh.sav");
    chmod(folder.c_str(), 0555);
    chmod(s.saves.c_str(), 0777);
    chmod(s.dir.path.c_str(), 0755);
    s.launch.unprivileged = true;
    ProgramRun run = s.run({"--limit-frames", "2"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("[OTRT] Failed to save battery RAM for 'Quenmarsh'\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("[OTRT] battery RAM transaction v1 could not stage '" + folder + "/Quenmarsh.sav.tmp-v1."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("': Permission denied; previous file retained\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(folder + "/Quenmarsh.sav"), good);
    EXPECT_TRUE(fs::is_symlink(s.saves + "/Quenmarsh.sav"));
}

// The save directory removed under a running program, and made again: the saves that fail in
// between are reported once per file, with the host's reason, and the first that works again
// once; the run holds the directory's lock again. The directory may go between the two writes of
// one save (the battery file written, the clock record not), so the clock record's failure is
// either the pair rule's line or its own failure with its reason; either way it is reported once,
// and so is the battery file's.
TEST(Saves, a_save_directory_removed_under_the_run_is_reported_once_until_saves_work_again) {
    SaveRun s(battery_cart(kWriteAlways, 0x10));
    s.launch.timeout_seconds = 60;
    s.launch.kill_signal = SIGTERM;
    auto saved_pair = [&] { return fs::exists(s.saves + "/Quenmarsh.sav") && fs::exists(s.saves + "/Quenmarsh.rtc"); };
    enum { kFirstSave, kRemoved, kMadeAgain } step = kFirstSave;
    bool locked_again = false;
    // Each step waits for what the program shows, never for a time: the first save made, its
    // battery save's failure reported, the first save in the new directory made.
    ProgramRun run = s.run({}, [&](const ProgramRun& so_far) {
        if (step == kFirstSave && saved_pair()) {
            take_away(s.saves);
            step = kRemoved;
        } else if (step == kRemoved && so_far.err.find("[OTRT] battery RAM transaction v1 ") != std::string::npos) {
            fs::create_directory(s.saves);
            step = kMadeAgain;
        } else if (step == kMadeAgain && saved_pair()) {
            locked_again = lock_is_held(s.saves + "/Quenmarsh.lock");
            return true;
        }
        return false;
    });
    ASSERT_TRUE(run.killed) << run.err;
    EXPECT_EQ(SIGTERM, run.signal);
    EXPECT_EQ(count_of(run.out, "[OTRT] Failed to save battery RAM for 'Quenmarsh'\n"), 1u) << run.out;
    EXPECT_EQ(count_of(run.err, "[OTRT] battery RAM transaction v1 "), 1u) << run.err;
    EXPECT_NE(run.err.find(": No such file or directory; previous file retained\n"), std::string::npos) << run.err;
    size_t pair_rule = count_of(run.out, "[OTRT] Did not save RTC data for 'Quenmarsh'");
    size_t own_failure = count_of(run.out, "[OTRT] Failed to save RTC data for 'Quenmarsh'\n");
    EXPECT_EQ(pair_rule + own_failure, 1u) << run.out;
    EXPECT_EQ(count_of(run.err, "[OTRT] RTC data transaction v1 "), own_failure) << run.err;
    // The first save of the run, and the first after the directory came back.
    EXPECT_EQ(count_of(run.out, "[OTRT] Saved battery RAM for 'Quenmarsh'\n"), 2u) << run.out;
    EXPECT_EQ(count_of(run.out, "[OTRT] Saved RTC data for 'Quenmarsh'"), 2u) << run.out;
    EXPECT_TRUE(locked_again);
    EXPECT_EQ(read_file(s.saves + "/Quenmarsh.sav").size(), 0x2000u);
    EXPECT_EQ(names_in(s.saves), (std::vector<std::string>{"Quenmarsh.lock", "Quenmarsh.rtc", "Quenmarsh.sav"}));
}

// The save directory removed under a running program and made again, and a second program
// started there in between: it holds the new directory's lock (the test holds it here, as that
// program would). The run says so once, writes nothing more there, and says each file's failure
// once; the window's exit code is 1, a run without one ends by its signal.
TEST(Saves, a_save_directory_another_program_took_while_it_was_gone_gets_no_more_saves_from_the_run) {
    const std::string taken = "[OTRT] Save directory ";
    const std::string reason =
        " is now in use by another running Vesperline, started there while the directory was gone; this run writes "
        "no more saves there\n";
    for (bool window : {true, false}) {
        SCOPED_TRACE(window ? "window" : "headless");
        SaveRun s(battery_cart(kWriteAlways, 0x10));
        std::string lock = s.saves + "/Quenmarsh.lock";
        int other = -1;
        auto take_over = [&] {
            if (other < 0 && lock_is_held(lock)) {
                take_away(s.saves);
                fs::create_directory(s.saves);
                other = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
                EXPECT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
            }
            return other >= 0;
        };
        s.launch.timeout_seconds = 30;
        if (window) {
            // Taken over before the first save; the window then quits, and its end's save is refused.
            s.launch.args.erase(std::find(s.launch.args.begin(), s.launch.args.end(), "--headless"));
            s.launch.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
            s.launch.signals_from = [&](const ProgramRun&) { return take_over(); };
            s.launch.signals = {{0, SIGHUP}};
        } else {
            // Taken over; once a save in play was refused, SIGTERM, and the end's save is refused too.
            s.launch.kill_signal = SIGTERM;
            s.launch.kill_when = [&](const ProgramRun& so_far) {
                return take_over() && so_far.err.find(reason) != std::string::npos;
            };
        }
        ProgramRun run = run_program(s.launch);
        if (other >= 0) close(other);
        EXPECT_FALSE(run.timed_out);
        if (window) {
            EXPECT_EQ(1, run.exit_code) << run.err;
        } else {
            EXPECT_EQ(SIGTERM, run.signal) << run.err;
        }
        EXPECT_EQ(count_of(run.err, taken + s.saves + reason), 1u) << run.err;
        // Each file's failure is said once: in the window by the end's save, without one by the
        // save in play, which the end's refused save does not repeat.
        size_t failed = run.out.find("[OTRT] Failed to save battery RAM for 'Quenmarsh'\n");
        ASSERT_NE(failed, std::string::npos) << run.out;
        EXPECT_EQ(count_of(run.out, "[OTRT] Failed to save battery RAM for 'Quenmarsh'\n"), 1u) << run.out;
        EXPECT_EQ(count_of(run.out, "[OTRT] Did not save RTC data for 'Quenmarsh'"), 1u) << run.out;
        EXPECT_NE(run.out.find("[OTRT] Did not save RTC data for 'Quenmarsh'", failed), std::string::npos) << run.out;
        EXPECT_EQ(names_in(s.saves), (std::vector<std::string>{"Quenmarsh.lock"}));
    }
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
        const char* reason;
    } cases[] = {
        {"missing", dir.file("missing"), false, "No such file or directory"},
        {"a regular file", dir.file("plain"), false, "Not a directory"},
        {"a path under a regular file", dir.file("plain/saves"), false, "Not a directory"},
        {"read-only (as an unprivileged user)", dir.file("read-only"), true, "no file can be created in it"},
        // Refuses new files whoever asks, the superuser included.
        {"a directory of a special file system", "/proc", false, "no file can be created in it"},
        {"writable", dir.file("writable"), false, ""},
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
        EXPECT_EQ(run.err, "Invalid save directory: " + c.save_dir + ": " + c.reason + "\n");
        EXPECT_EQ(run.out, "Frame limit: 1\n");  // the echo while the options are read; nothing ran
    }
    EXPECT_FALSE(fs::exists(dir.file("read-only/Quenmarsh.sav")));
}

// "link/.." with the link naming real/inner is real to the system: the saves go there, and the
// start-up line says so, once.
TEST(Saves, a_save_dir_through_a_link_and_up_keeps_the_saves_where_the_system_leads_and_names_it) {
    TestTempDir dir;
    std::string base = fs::canonical(dir.path).string();
    fs::create_directories(base + "/real/inner");
    fs::create_directory_symlink("real/inner", base + "/link");
    dir.write_file("cart.ot", battery_cart(kWriteOnce));
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    launch.args = {"--rom", "cart.ot", "--save-dir", "link/..", "--headless", "--limit-frames", "2"};
    ProgramRun run = run_program(launch);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_of(run.err, "[OTRT] Persistence files in "), 1u) << run.err;
    EXPECT_NE(run.err.find("[OTRT] Persistence files in " + base + "/real\n"), std::string::npos) << run.err;
    std::vector<uint8_t> sav = read_file(base + "/real/Quenmarsh.sav");
    ASSERT_EQ(sav.size(), 0x2000u);
    EXPECT_EQ(sav[0], 0x5A);
    EXPECT_EQ(names_in(base + "/real"), (std::vector<std::string>{"Quenmarsh.lock", "Quenmarsh.sav", "inner"}));
    EXPECT_FALSE(fs::exists(base + "/Quenmarsh.sav"));
}

TEST(Saves, a_clock_cartridge_without_ram_keeps_its_clock_record_between_runs) {
    TestCart cart = game_titled();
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

// A good save with progress: the bytes a run must leave alone unless the game itself saves.
std::vector<uint8_t> good_save() {
    std::vector<uint8_t> bytes(0x2000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

TEST(Saves, a_cartridge_without_a_battery_leaves_the_games_save_alone) {
    // A cartridge with the game's title but no battery writes its RAM (here: the three bytes of
    // kWriteOnce) and must still never touch the save. 0x42 is no known type.
    struct Case { uint8_t type; uint8_t ram_code; } cases[] = {
        {0x02, 2}, {0x08, 2}, {0x12, 3}, {0x1A, 4}, {0x42, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        TestCart cart = game_titled();
        cart.cart_type = c.type;
        cart.ram_size_code = c.ram_code;
        std::vector<uint8_t> code = {0x3E, 0x0A, 0xEA, 0x00, 0x00};
        code.insert(code.end(), kWriteOnce.begin(), kWriteOnce.end());
        cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
        cart.blocks.push_back({0, 0x0150, code});
        SaveRun s(build_test_cart(cart));
        s.dir.write_file("saves/Quenmarsh.sav", good_save());
        ProgramRun run = s.run({"--limit-frames", "90"});  // longer than the in-play save's wait
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(read_file(s.saves + "/Quenmarsh.sav"), good_save());
        EXPECT_EQ(run.out.find("Saved battery RAM"), std::string::npos) << run.out;
    }
}

namespace {

struct LockRace {
    ProgramRun first, second;
    bool held = false;  // the first program held `lock` when the second one started
};

// Starts the program of `s` and, once it holds `lock` (or after 20 s), runs a second one with
// `second_args`; then ends the first as a crash would end it, keeping its lock to the last.
LockRace run_second_while_first_holds(const SaveRun& s, const std::string& lock,
                                      const std::vector<std::string>& second_args) {
    LockRace race;
    std::atomic<bool> stop{false};
    std::thread running([&] {
        ProgramLaunch with = s.launch;
        with.timeout_seconds = 30;
        with.kill_when = [&](const ProgramRun&) { return stop.load(); };
        race.first = run_program(with);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lock_is_held(lock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    race.held = lock_is_held(lock);
    ProgramLaunch with = s.launch;
    with.args.insert(with.args.end(), second_args.begin(), second_args.end());
    race.second = run_program(with);
    stop = true;
    running.join();
    return race;
}

}  // namespace

TEST(Saves, a_second_program_on_the_same_save_directory_refuses_and_a_killed_ones_lock_does_not_block) {
    SaveRun s(battery_cart({0x18, 0xFE}));  // keeps its RAM as loaded
    s.dir.write_file("saves/Quenmarsh.sav", good_save());
    std::string lock = s.saves + "/Quenmarsh.lock";
    LockRace race = run_second_while_first_holds(s, lock, {"--limit-frames", "1"});
    const ProgramRun &first = race.first, &second = race.second;
    ASSERT_TRUE(race.held) << first.err;
    EXPECT_TRUE(first.killed) << first.err;
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("Save directory " + s.saves +
                              " is in use by another running Vesperline; start this one with --save-dir DIR to keep "
                              "its saves elsewhere\n"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("Loaded battery RAM"), std::string::npos) << second.out;
    EXPECT_EQ(read_file(s.saves + "/Quenmarsh.sav"), good_save());

    // The lock file stays behind, but nobody holds it any more.
    EXPECT_TRUE(fs::exists(lock));
    ProgramRun third = s.run({"--limit-frames", "1"});
    EXPECT_EQ(third.exit_code, 0) << third.err;
    EXPECT_EQ(read_file(s.saves + "/Quenmarsh.sav"), good_save());

    // Another directory is another matter: a second program there runs.
    std::string elsewhere = s.dir.file("elsewhere");
    fs::create_directory(elsewhere);
    ProgramRun other = s.run({"--limit-frames", "1", "--save-dir", elsewhere});
    EXPECT_EQ(other.exit_code, 0) << other.err;
}

TEST(Saves, two_programs_whose_save_directories_link_to_one_save_cannot_both_write_it) {
    SaveRun s(battery_cart({0x18, 0xFE}));
    std::string shared = s.dir.file("shared"), other = s.dir.file("other");
    fs::create_directory(shared);
    fs::create_directory(other);
    s.dir.write_file("shared/Quenmarsh.sav", good_save());
    fs::create_symlink(shared + "/Quenmarsh.sav", s.saves + "/Quenmarsh.sav");
    fs::create_symlink(shared + "/Quenmarsh.sav", other + "/Quenmarsh.sav");
    std::string lock = shared + "/Quenmarsh.lock";
    LockRace race = run_second_while_first_holds(s, lock, {"--limit-frames", "1", "--save-dir", other});
    const ProgramRun &first = race.first, &second = race.second;
    ASSERT_TRUE(race.held) << first.err;
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_NE(second.err.find("Save directory " + shared + " is in use by another running Vesperline"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(read_file(shared + "/Quenmarsh.sav"), good_save());
    EXPECT_TRUE(fs::is_symlink(other + "/Quenmarsh.sav"));
}

TEST(Saves, special_files_as_any_input_are_refused_at_once_and_no_save_changes) {
    // Each input in turn is a pipe nobody writes to, an endless device, a directory or a device
    // that is always empty. Each is refused in one line, within a second, with exit code 1.
    struct Input {
        const char* name;
        std::string (*where)(const std::string& dir);  // the file that is made special
        std::vector<std::string> args;
        std::string line;  // what the refusal says, "%s" standing for the path
        uint8_t type;      // of the cartridge
    } inputs[] = {
        {"cartridge", [](const std::string& d) { return d + "/special.ot"; }, {"--rom", "special.ot"},
         "Failed to open ROM file: special.ot: not a regular file\n", 0x03},
        {"savestate", [](const std::string& d) { return d + "/special.state"; }, {"--load-state-file", "special.state"},
         "[OTRT] Failed to open savestate for reading: special.state (not a regular file)\n", 0x03},
        {"data modification", [](const std::string& d) { return d + "/special.mod"; }, {"--data-mod", "special.mod"},
         "Data-mod activation failed: special.mod: not a regular file\n", 0x03},
        {"battery file", [](const std::string& d) { return d + "/saves/Quenmarsh.sav"; }, {},
         "[OTRT] '%s' is not a regular file, so it can hold no save; move it away or start with --save-dir DIR\n", 0x03},
        {"clock record", [](const std::string& d) { return d + "/saves/Quenmarsh.rtc"; }, {},
         "[OTRT] '%s' is not a regular file, so it can hold no save; move it away or start with --save-dir DIR\n", 0x10},
        {"preferences", [](const std::string& d) { return d + "/xdg-data/vesperline/runtime/runtime_prefs.ini"; }, {},
         "[SDL] Runtime prefs %s is not a regular file; move it away to start\n", 0x03},
    };
    struct Kind {
        const char* name;
        void (*make)(const std::string& path);
    } kinds[] = {
        {"pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"directory", [](const std::string& p) { fs::create_directory(p); }},
        {"device", [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const Input& input : inputs) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(input.name) + " as a " + kind.name);
            TestCart cart = game_titled();
            cart.cart_type = input.type;
            cart.ram_size_code = 0x02;
            cart.blocks.push_back({0, 0x0100, {0x18, 0xFE}});
            SaveRun s(build_test_cart(cart));
            std::string special = input.where(s.dir.path);
            fs::create_directories(fs::path(special).parent_path());
            kind.make(special);
            bool sav_is_special = special == s.saves + "/Quenmarsh.sav";
            if (!sav_is_special) s.dir.write_file("saves/Quenmarsh.sav", good_save());
            std::vector<std::string> args = {"--limit-frames", "1"};
            args.insert(args.end(), input.args.begin(), input.args.end());
            auto started = std::chrono::steady_clock::now();
            ProgramRun run = s.run(args);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_LT(seconds, 1.0);
            std::string line = input.line;
            size_t at = line.find("%s");
            if (at != std::string::npos) line.replace(at, 2, special);
            EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
            if (!sav_is_special) { EXPECT_EQ(read_file(s.saves + "/Quenmarsh.sav"), good_save()); }
            EXPECT_TRUE(fs::exists(fs::symlink_status(special)));
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(special)));
        }
    }
}

TEST(Saves, a_savestate_path_that_is_no_regular_file_is_refused_and_left_alone) {
    SaveRun s(battery_cart({0x18, 0xFE}));
    std::string pipe = s.dir.file("pipe.state");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ProgramRun run = s.run({"--limit-frames", "1", "--save-state-file", pipe});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("[OTRT] Failed to write savestate: " + pipe + " (not a regular file)\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(count_of(run.err, "Failed to write savestate"), 1u) << run.err;  // one line, with its reason
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(Saves, staged_files_a_killed_run_left_beside_its_savestate_and_dump_go_at_the_next_start) {
    // A child that ended stands for a run killed while it wrote; this test process stands for a
    // run still writing, whose staged files are its own to finish.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    std::string dead = std::to_string(child), alive = std::to_string(getpid());
    SaveRun s(battery_cart({0x18, 0xFE}));
    fs::create_directory(s.dir.file("out"));
    const std::vector<std::string> gone = {"out/end.state.tmp." + dead + "-0", "out/dump.json.tmp." + dead + "-1"};
    const std::vector<std::string> kept = {"out/end.state.tmp." + alive + "-0", "out/dump.json.tmp." + alive + "-1",
                                           "out/other.state.tmp." + dead + "-0"};
    for (const std::string& name : gone) s.dir.write_file(name, std::vector<uint8_t>(1000, 1));
    for (const std::string& name : kept) s.dir.write_file(name, std::vector<uint8_t>(1000, 1));
    ProgramRun run = s.run({"--limit-frames", "1", "--save-state-file", "out/end.state", "--dump-state", "out/dump.json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const std::string& name : gone) EXPECT_FALSE(fs::exists(s.dir.file(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(s.dir.file(name))) << name;
    EXPECT_TRUE(fs::is_regular_file(s.dir.file("out/end.state")));
    EXPECT_TRUE(fs::is_regular_file(s.dir.file("out/dump.json")));
}

TEST(Saves, no_output_waits_for_a_reader_of_a_pipe_at_its_path) {
    // Each output's path in turn is a pipe nobody reads. An image, a dump or a savestate is
    // refused with its reason; a stream (log, recording, sound capture) is not opened. No run
    // waits: each ends at its frame limit, with the exit code a failure of that output gives.
    struct Output {
        const char* name;
        const char* pipe;  // in the working directory
        std::vector<std::string> args;
        std::string line;  // empty: the output fails without a line of its own
        int exit_code;
    } outputs[] = {
        {"frame dump", "shot_00001.ppm", {"--dump-frames", "1", "--screenshot-prefix", "shot"},
         "[AUTO] Failed to save screenshot: shot_00001.ppm (not a regular file)\n", 0},
        {"present dump", "shot_guest_00001_present_000001.ppm", {"--dump-present-frames", "1", "--screenshot-prefix", "shot"},
         "[AUTO] Failed to save screenshot: shot_guest_00001_present_000001.ppm (not a regular file)\n", 0},
        {"state dump", "dump.json", {"--dump-state", "dump.json"},
         "Failed to write state snapshot: dump.json: not a regular file\n", 1},
        {"savestate", "end.state", {"--save-state-file", "end.state"},
         "[OTRT] Failed to write savestate: end.state (not a regular file)\n", 1},
        {"input recording", "input.rec", {"--record-input", "input.rec"},
         "[AUTO] Failed to open input record file 'input.rec': No such device or address\n", 0},
        {"log file", "run.log", {"--log-file", "run.log"},
         "Failed to open log file 'run.log' for stdout redirection: No such device or address\n", 1},
        {"entry trace", "entries.trace", {"--trace-entries", "entries.trace"}, "", 0},
        {"sound capture", "debug_audio.raw", {"--debug-audio"}, "", 0},
        {"sound trace", "debug_audio_trace.log", {"--debug-audio-trace"}, "", 0},
    };
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.name);
        SaveRun s(battery_cart({0x18, 0xFE}));
        std::string pipe = s.dir.file(output.pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        std::vector<std::string> args = {"--limit-frames", "2"};
        args.insert(args.end(), output.args.begin(), output.args.end());
        s.launch.timeout_seconds = 20;
        ProgramRun run = s.run(args);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, output.exit_code) << run.err;
        if (!output.line.empty()) {
            EXPECT_EQ(count_of(run.err, output.line), 1u) << run.err;
        }
        struct stat st;
        ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

TEST(Saves, a_battery_file_that_is_a_link_keeps_being_a_link_and_its_file_gets_the_save) {
    SaveRun s(battery_cart(kWriteOnce));
    std::string synced = s.dir.file("synced");
    fs::create_directory(synced);
    s.dir.write_file("synced/real.sav", good_save());
    fs::create_symlink("../synced/real.sav", s.saves + "/Quenmarsh.sav");
    ProgramRun run = s.run({"--limit-frames", "2"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("[OTRT] Loaded battery RAM for 'Quenmarsh'\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_symlink(s.saves + "/Quenmarsh.sav"));
    std::vector<uint8_t> expected = good_save();
    expected[0] = 0x5A;
    expected[1] = 0xA5;
    expected[0x1FFF] = 0x3C;
    EXPECT_EQ(read_file(synced + "/real.sav"), expected);
    EXPECT_EQ(names_in(synced), (std::vector<std::string>{"real.lock", "real.sav"}));  // locked where it lives
}

TEST(Saves, an_unreadable_save_is_kept_aside_and_the_game_saves_normally) {
    std::vector<uint8_t> image = battery_cart(kWriteOnce, 0x10);  // a clock cartridge with battery RAM
    std::vector<uint8_t> random_record(40);
    for (size_t i = 0; i < random_record.size(); i++) random_record[i] = (uint8_t)(i * 73 + 5);
    struct Case {
        const char* behaviour;
        const char* file;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"an empty battery save", "Quenmarsh.sav", {}},
        {"a battery save of the wrong size", "Quenmarsh.sav", std::vector<uint8_t>(0x1000, 0x77)},
        {"a clock record of random bytes", "Quenmarsh.rtc", random_record},
        {"an empty clock record", "Quenmarsh.rtc", {}},
        {"a clock record of 20 bytes", "Quenmarsh.rtc", std::vector<uint8_t>(20, 0x21)},
        {"a clock record of 4,000 bytes", "Quenmarsh.rtc", std::vector<uint8_t>(4000, 0x42)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        SaveRun s(image);
        std::string path = s.saves + "/" + c.file;
        s.dir.write_file(std::string("saves/") + c.file, c.bytes);
        ProgramRun run = s.run({"--limit-frames", "2"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(count_of(run.err, "kept it as '" + path + ".unreadable-1' and starting from a fresh save\n"), 1u)
            << run.err;
        EXPECT_EQ(read_file(path + ".unreadable-1"), c.bytes);
        std::vector<uint8_t> sav = read_file(s.saves + "/Quenmarsh.sav");
        ASSERT_EQ(sav.size(), 0x2000u);
        EXPECT_EQ(sav[0], 0x5A);
        EXPECT_EQ(read_file(s.saves + "/Quenmarsh.rtc").size(), 40u);
        // The next run reads the new saves and keeps nothing more aside.
        ProgramRun next = s.run({"--limit-frames", "1"});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(next.err.find("unreadable"), std::string::npos) << next.err;
        EXPECT_FALSE(fs::exists(path + ".unreadable-2"));
    }
}

TEST(Saves, a_refused_start_and_a_cut_image_leave_every_save_as_it_was) {
    std::vector<uint8_t> whole = battery_cart(kWriteOnce, 0x10);  // the game writes its RAM as soon as it runs
    ASSERT_EQ(whole.size(), 0x8000u);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + 0x4000);
    struct Case {
        const char* behaviour;
        std::vector<uint8_t> image;
        std::vector<std::string> args;
        int exit_code;
        std::string line;
    };
    const Case cases[] = {
        {"a savestate that cannot be read", whole, {"--load-state-file", "bad.state"}, 1, "[OTRT] Failed to read savestate header: bad.state\n"},
        {"a data modification that cannot be read", whole, {"--data-mod", "bad.mod"}, 1, "Data-mod activation failed"},
        {"an image cut short of its header's size", cut, {}, 0,
         "[OTRT] The image is 16384 bytes but its header names 32768; this run writes no battery save or clock "
         "record\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        SaveRun s(c.image);
        s.dir.write_file("bad.state", {'O', 'T', 'S', 'V', 1, 2});
        s.dir.write_file("bad.mod", {'n', 'o'});
        // Saves an earlier run left: the battery RAM and a clock record.
        SaveRun earlier(whole);
        ASSERT_EQ(earlier.run({"--limit-frames", "1", "--rtc-unix-time", "1000"}).exit_code, 0);
        s.dir.write_file("saves/Quenmarsh.sav", good_save());
        s.dir.write_file("saves/Quenmarsh.rtc", read_file(earlier.saves + "/Quenmarsh.rtc"));
        std::vector<uint8_t> rtc = read_file(s.saves + "/Quenmarsh.rtc");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--limit-frames", "3", "--rtc-unix-time", "2000000"});
        ProgramRun run = s.run(args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Saved battery RAM"), std::string::npos) << run.out;
        EXPECT_EQ(read_file(s.saves + "/Quenmarsh.sav"), good_save());
        EXPECT_EQ(read_file(s.saves + "/Quenmarsh.rtc"), rtc);
    }
}

TEST(Saves, a_game_that_keeps_the_lcd_off_still_ends_at_the_frame_limit) {
    TestCart cart = game_titled();
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, {0xF3, 0xAF, 0xE0, 0x40, 0x18, 0xFE}});  // DI; LCD off; loop
    SaveRun s(build_test_cart(cart));
    s.launch.timeout_seconds = 30;
    const std::vector<std::vector<std::string>> modes = {
        {"--limit-frames", "120"},
        {"--limit-frames", "120", "--no-smooth-lcd-transitions"},
        {"--limit-frames", "120", "--benchmark"},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.back());
        ProgramRun run = s.run(mode);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find("[LIMIT] Reached frame limit 120\n"), std::string::npos) << run.err;
    }
    // A game that keeps the LCD on about 57,000 cycles, then off for a moment, in a loop: no
    // frame ever finishes and no slice need end with the LCD off.
    TestCart flicker;
    flicker.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    flicker.blocks.push_back({0, 0x0150,
                              {0xF3,                    // DI
                               0x3E, 0x91, 0xE0, 0x40,  // LCD on
                               0x01, 0xF4, 0x07,        // 2,036 turns of 28 cycles
                               0x0B, 0x78, 0xB1, 0x20, 0xFB,
                               0xAF, 0xE0, 0x40,        // LCD off
                               0x18, 0xEF}});           // and on again
    SaveRun f(build_test_cart(flicker));
    f.launch.timeout_seconds = 30;
    for (const auto& mode : modes) {
        SCOPED_TRACE("flicker " + mode.back());
        ProgramRun run = f.run(mode);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find("[LIMIT] Reached frame limit 120\n"), std::string::npos) << run.err;
    }
    // The frames the limit counts are the frames numbered and dumped: the last one included.
    for (const char* smooth : {"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"}) {
        SCOPED_TRACE(smooth);
        std::string shots = s.dir.file(std::string("shots") + smooth);
        fs::create_directory(shots);
        ProgramRun run = s.run({"--limit-frames", "100", smooth, "--dump-frames", "98,99,100", "--screenshot-prefix",
                                shots + "/frame"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(names_in(shots),
                  (std::vector<std::string>{"frame_00098.ppm", "frame_00099.ppm", "frame_00100.ppm"}));
    }
    // A halted machine with nothing to wake it counts its frames too.
    TestCart halted;
    halted.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    halted.blocks.push_back({0, 0x0150, {0xF3, 0xAF, 0xE0, 0x40, 0xE0, 0xFF, 0x76, 0x18, 0xFD}});  // IE = 0; HALT
    SaveRun h(build_test_cart(halted));
    h.launch.timeout_seconds = 30;
    for (const char* mode : {"--headless", "--benchmark"}) {
        SCOPED_TRACE(mode);
        ProgramRun run = h.run({"--limit-frames", "120", mode});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.err;
    }
}

TEST(Saves, an_image_too_short_for_its_header_runs_and_ends_without_a_clock_record) {
    // 0x148 and 0x149 bytes hold the type byte of a clock cartridge, not the whole header.
    for (uint64_t size : {uint64_t(0x148), uint64_t(0x149)}) {
        SCOPED_TRACE(size);
        TestCart cart = game_titled();
        cart.size = size;
        cart.cart_type = 0x10;
        cart.blocks.push_back({0, 0x0100, {0x18, 0xFE}});
        SaveRun s(build_test_cart(cart));
        ProgramRun run = s.run({"--limit-frames", "2"});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("RTC data"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(s.saves + "/Quenmarsh.rtc"));
        EXPECT_FALSE(fs::exists(s.saves + "/Quenmarsh.lock"));
    }
}

TEST(Saves, another_cartridge_never_sets_the_games_save_aside_and_the_game_loads_it_again) {
    TestTempDir dir;
    std::string saves = dir.file("saves");
    fs::create_directory(saves);
    dir.write_file("game.ot", battery_cart(kWriteOnce));
    // Other battery images with another RAM size (32 KiB), one with a clock, one without a title.
    struct Other {
        const char* name;
        std::string title;
        uint8_t type;
        std::string id;                       // empty: "cart-" and twelve hex digits
        std::vector<std::string> extensions;  // of the files it keeps
    } others[] = {
        {"another title", "OTHER CART", 0x03, "OTHER_CART", {".lock", ".sav"}},
        {"a clock cartridge", "CLOCK/CART", 0x10, "CLOCK_CART", {".lock", ".rtc", ".sav"}},
        {"no title", "", 0x03, "", {".lock", ".sav"}},
    };
    auto run = [&](const char* rom) {
        ProgramLaunch launch;
        launch.working_dir = dir.path;
        launch.args = {"--rom", rom, "--save-dir", saves, "--headless", "--limit-frames", "2"};
        return run_program(launch);
    };
    ProgramRun first = run("game.ot");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    std::vector<uint8_t> game_save = read_file(saves + "/Quenmarsh.sav");
    ASSERT_EQ(game_save.size(), 0x2000u);
    ASSERT_EQ(game_save[0], 0x5A);
    for (const Other& o : others) {
        SCOPED_TRACE(o.name);
        TestCart cart;
        cart.title = o.title;
        cart.cart_type = o.type;
        cart.ram_size_code = 0x03;
        cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
        cart.blocks.push_back({0, 0x0150, {0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x3E, 0x11, 0xEA, 0x00, 0xA0, 0x18, 0xFE}});
        dir.write_file("other.ot", build_test_cart(cart));
        ProgramRun other = run("other.ot");
        EXPECT_EQ(other.exit_code, 0) << other.err;
        EXPECT_EQ(other.err.find("unreadable"), std::string::npos) << other.err;
        EXPECT_EQ(read_file(saves + "/Quenmarsh.sav"), game_save);
        // Its own files, all under its own id.
        std::vector<std::string> names = names_in(saves);
        std::string id = o.id;
        if (id.empty()) {
            auto untitled = std::find_if(names.begin(), names.end(),
                                         [](const std::string& n) { return n.rfind("cart-", 0) == 0; });
            ASSERT_NE(untitled, names.end());
            id = untitled->substr(0, 17);
        }
        std::vector<std::string> expected = {"Quenmarsh.lock", "Quenmarsh.sav"};
        for (const std::string& extension : o.extensions) expected.push_back(id + extension);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        std::vector<uint8_t> own = read_file(saves + "/" + id + ".sav");
        ASSERT_EQ(own.size(), 0x8000u);
        EXPECT_EQ(own[0], 0x11);
        for (const std::string& name : names)
            if (name.rfind("Quenmarsh", 0) != 0) fs::remove(saves + "/" + name);

        // The game again: its save is where it was, and loads.
        ProgramRun again = run("game.ot");
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_NE(again.out.find("[OTRT] Loaded battery RAM for 'Quenmarsh'\n"), std::string::npos) << again.out;
        EXPECT_EQ(again.err.find("unreadable"), std::string::npos) << again.err;
        EXPECT_EQ(read_file(saves + "/Quenmarsh.sav"), game_save);
    }
}

TEST(Saves, two_programs_whose_save_directories_link_to_one_clock_record_cannot_both_write_it) {
    // Each program has its own battery save; only the clock record is shared through links.
    SaveRun s(battery_cart({0x18, 0xFE}, 0x10));
    std::string shared = s.dir.file("shared"), other = s.dir.file("other");
    fs::create_directory(shared);
    fs::create_directory(other);
    SaveRun earlier(battery_cart({0x18, 0xFE}, 0x10));
    ASSERT_EQ(earlier.run({"--limit-frames", "1", "--rtc-unix-time", "1000"}).exit_code, 0);
    std::vector<uint8_t> rtc = read_file(earlier.saves + "/Quenmarsh.rtc");
    ASSERT_EQ(rtc.size(), 40u);
    s.dir.write_file("shared/Quenmarsh.rtc", rtc);
    fs::create_symlink(shared + "/Quenmarsh.rtc", s.saves + "/Quenmarsh.rtc");
    fs::create_symlink(shared + "/Quenmarsh.rtc", other + "/Quenmarsh.rtc");
    s.dir.write_file("saves/Quenmarsh.sav", good_save());
    s.dir.write_file("other/Quenmarsh.sav", good_save());
    std::string lock = shared + "/Quenmarsh.lock";
    LockRace race = run_second_while_first_holds(
        s, lock, {"--limit-frames", "1", "--save-dir", other, "--rtc-unix-time", "2000000"});
    const ProgramRun &first = race.first, &second = race.second;
    ASSERT_TRUE(race.held) << first.err;
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_NE(second.err.find("Save directory " + shared +
                              " is in use by another running Vesperline; start this one with --save-dir DIR to keep "
                              "its saves elsewhere\n"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("Saved RTC data"), std::string::npos) << second.out;
    EXPECT_EQ(read_file(shared + "/Quenmarsh.rtc"), rtc);
    EXPECT_EQ(read_file(other + "/Quenmarsh.sav"), good_save());
    EXPECT_TRUE(fs::is_symlink(other + "/Quenmarsh.rtc"));
}

TEST(Saves, a_long_save_directory_takes_the_saves_and_one_too_long_is_refused_at_start_up) {
    TestTempDir dir;
    dir.write_file("cart.ot", battery_cart(kWriteOnce));
    // Nested directories, each name well inside the system's limit for one name.
    auto nested = [&](size_t length) {
        std::string path = dir.path;
        while (path.size() < length) path += "/" + std::string(std::min<size_t>(200, length - path.size() + 1), 'd');
        fs::create_directories(path);
        return path;
    };
    std::string deep = nested(600);
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    launch.args = {"--rom", "cart.ot", "--save-dir", deep, "--headless", "--limit-frames", "2"};
    ProgramRun run = run_program(launch);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<uint8_t> sav = read_file(deep + "/Quenmarsh.sav");
    ASSERT_EQ(sav.size(), 0x2000u);
    EXPECT_EQ(sav[0], 0x5A);

    // A directory the system holds, but too long for the longest file name kept there.
    std::string too_deep = nested(4000);
    ASSERT_TRUE(fs::is_directory(too_deep));
    launch.args = {"--rom", "cart.ot", "--save-dir", too_deep, "--headless", "--limit-frames", "2"};
    ProgramRun refused = run_program(launch);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Invalid save directory: " + too_deep + ": its path is " + std::to_string(too_deep.size()) +
                               " bytes long, and with the longest file name kept there (104 bytes) the paths would "
                               "pass the system's limit of 4095 bytes\n");
    EXPECT_EQ(refused.out, "Frame limit: 2\n");  // the echo while the options are read; nothing ran
    EXPECT_TRUE(names_in(too_deep).empty());
}
