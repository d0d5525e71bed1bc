/*
 * Sets up runs of the program on a cartridge that never stops writing its RAM, and checks the
 * files such a run leaves behind. SignalRun writes the cartridge into its own directory and fills
 * in the launch, which asks ready() when its signals may start to count. The file check then takes
 * that same directory. output_seen_full() stands apart, as a condition with a counter of its own.
 */
#include "tests/support/signal_run.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

// The entry at 0100 jumps to 0150. The last two bytes, 18 FD, jump back three from 015B to the INC
// at 0158.
std::vector<uint8_t> restless_clock_cart() {
    TestCart cart;
    cart.title = "SIGNALCART";
    cart.cart_type = 0x10;      // bank controller with clock, RAM and battery
    cart.ram_size_code = 0x02;  // 8 KiB
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, {
                                          0x3E, 0x0A, 0xEA, 0x00, 0x00,  // enable cartridge RAM
                                          0x21, 0x00, 0xA0,              // HL = A000
                                          0x34,                          // INC (HL), for ever:
                                          0x18, 0xFD,                    // never a quiet second
                                      }});
    return build_test_cart(cart);
}

SignalRun::SignalRun(const std::vector<std::string>& mode, std::vector<ProgramLaunch::TimedSignal> signals) {
    dir.write_file("cart.ot", restless_clock_cart());
    launch.working_dir = dir.path;
    launch.args = {"--rom", "cart.ot", "--save-dir", dir.path, "--save-state-file", "end.state",
                   "--rtc-unix-time", "1700000000"};
    launch.args.insert(launch.args.end(), mode.begin(), mode.end());
    bool window = std::find(mode.begin(), mode.end(), "--headless") == mode.end() &&
                  std::find(mode.begin(), mode.end(), "--benchmark") == mode.end();
    if (window) launch.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    launch.output = ProgramOutput::kFile;
    launch.output_path = dir.file("run.log");
    // The lambda keeps `this`, so the object must stay where it is while the launch is in use: a
    // copy's launch would still ask the original.
    launch.signals_from = [this](const ProgramRun&) { return ready(); };
    launch.signals = std::move(signals);
    launch.timeout_seconds = 30;
}

bool SignalRun::ready() const { return lock_is_held(dir.file("SIGNALCART.lock")); }

void expect_saved_as_at_a_frame_limit(const TestTempDir& dir) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("end.state")));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("SIGNALCART.sav")));
    // file_size throws for a missing file, so the size is read only when the file is there.
    if (std::filesystem::is_regular_file(dir.file("SIGNALCART.sav"))) {
        EXPECT_EQ(0x2000u, std::filesystem::file_size(dir.file("SIGNALCART.sav")));
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("SIGNALCART.rtc")));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
    }
}

std::function<bool(const ProgramRun& so_far)> output_seen_full() {
    int sleeping = 0;
    return [sleeping](const ProgramRun& so_far) mutable {
        // One failed check starts the count again: asleep, asleep, awake gives 1, 2, 0, and three
        // more are needed.
        sleeping = so_far.output_full && main_thread_sleeps(so_far.pid) ? sleeping + 1 : 0;
        return sleeping >= 3;
    };
}
