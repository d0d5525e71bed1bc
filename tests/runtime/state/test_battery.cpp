// Battery RAM and clock record through the host callbacks: fallbacks, catch-up, rejection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/state/persistence.h"
#include "tests/support/test_cart.h"

namespace {

// An in-memory stand-in for the host's persistence files, keyed by "id.ext".
std::map<std::string, std::vector<uint8_t>> g_files;
// Keys of the writes that succeeded, in the order they came. Tests compare the whole list, so it
// shows which files were written and also that the battery file went before its clock record.
std::vector<std::string> g_saved;
bool g_saves_fail = false;  // the host's writes all fail, as on a full disk
bool g_battery_saves_fail = false;  // only the battery RAM writes fail
bool g_clock_saves_fail = false;    // only the clock record's writes fail

// The stored size must equal the size asked for. A file of another length counts as missing and
// leaves the buffer untouched, so a test that plants a .sav must give it the RAM's exact size,
// 0x2000 bytes for RAM code 2.
bool load(const std::string& key, uint8_t* buffer, size_t size) {
    auto it = g_files.find(key);
    if (it == g_files.end() || it->second.size() != size) return false;
    std::memcpy(buffer, it->second.data(), size);
    return true;
}
bool load_sav(OTContext*, const char* id, uint8_t* b, size_t n) { return load(std::string(id) + ".sav", b, n); }
bool load_rtc(OTContext*, const char* id, uint8_t* b, size_t n) { return load(std::string(id) + ".rtc", b, n); }
// Counts calls to write a file, failed ones included, while g_saved holds the successes. A save
// that writes both files adds 2; one whose battery write fails adds 1, because the clock record is
// then not tried.
int g_save_attempts = 0;
bool save(const std::string& key, const uint8_t* d, size_t n) {
    // Counted before the failure check, so that tests can wait for a failing save by watching this
    // number.
    ++g_save_attempts;
    if (g_saves_fail) return false;
    g_files[key].assign(d, d + n);
    g_saved.push_back(key);
    return true;
}
bool save_sav(OTContext*, const char* id, const uint8_t* d, size_t n) {
    // This path returns without reaching save(), so it counts the attempt itself; a write is
    // counted once whichever flag makes it fail.
    if (g_battery_saves_fail) {
        ++g_save_attempts;
        return false;
    }
    return save(std::string(id) + ".sav", d, n);
}
bool save_rtc(OTContext*, const char* id, const uint8_t* d, size_t n) {
    if (g_clock_saves_fail) {
        ++g_save_attempts;
        return false;
    }
    return save(std::string(id) + ".rtc", d, n);
}

// Builds a 40-byte clock record with its numbers stored low byte first: magic at 0, version at 4,
// saved time at 8, the sub-second remainder at 16 (left zero here), eleven register bytes at 24
// and five reserved bytes at 35. The registers are s, m, h, dl, dh, the same five latched, then
// the latch state.
std::vector<uint8_t> rtc_record(uint32_t version, uint64_t saved_time, std::vector<uint8_t> regs,
                                uint32_t magic = 0x4F525443) {
    std::vector<uint8_t> r(40, 0);
    for (int i = 0; i < 4; ++i) r[i] = uint8_t(magic >> (8 * i));
    for (int i = 0; i < 4; ++i) r[4 + i] = uint8_t(version >> (8 * i));
    for (int i = 0; i < 8; ++i) r[8 + i] = uint8_t(saved_time >> (8 * i));
    // Callers give just the leading registers they care about. Padding to 11 also keeps the copy
    // below from reading past the end of a shorter list, such as the empty one.
    regs.resize(11, 0);
    std::memcpy(&r[24], regs.data(), 11);
    return r;
}

// Fixture around one context at a time. start() creates it and loads what g_files holds, frame()
// moves guest time on, and finish() destroys it, which makes the last save. g_files outlives the
// context, so a second start() in the same test acts as the program's next run.
struct Persisted : ::testing::Test {
    OTContext* ctx = nullptr;
    std::vector<uint8_t> image;

    // Tests with several cases also call this by hand to get empty files and cleared flags. It
    // does not destroy a context, so the caller must have done that and set ctx to null first;
    // start() would otherwise overwrite the pointer.
    void SetUp() override {
        g_files.clear();
        g_saved.clear();
        g_saves_fail = false;
        g_battery_saves_fail = false;
        g_clock_saves_fail = false;
        g_save_attempts = 0;
    }
    // A test that destroys its context must set ctx to null, or it would be destroyed a second
    // time here. A context still alive makes its final save now, after the test's own checks.
    void TearDown() override {
        if (ctx) ot_context_destroy(ctx);
    }
    // Creates a context with a clock cartridge (type 0x10, 8 KiB RAM) in the normal start order.
    void start(uint8_t type = 0x10, uint8_t ram_code = 2, int64_t now = 1000000, const char* save_id = "Quenmarsh",
               bool ignore_rtc = false) {
        OTConfig config = *Quenmarsh_default_config();
        // Pins the wall clock to `now`, so the time a program was off is exactly `now` minus the
        // record's saved time, and a record written in the test carries `now` itself.
        config.rtc_override_enabled = 1;
        config.rtc_override_unix_time = now;
        config.ignore_rtc_persistence = ignore_rtc;
        ctx = ot_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        // The save id and the callbacks must be in place before Quenmarsh_init, because the files
        // are loaded inside that call; its output, kept in stdout_text, holds the load messages.
        ot_context_set_save_id(ctx, save_id);
        OTPlatformCallbacks table{};
        table.load_battery_ram = load_sav;
        table.save_battery_ram = save_sav;
        table.load_rtc = load_rtc;
        table.save_rtc = save_rtc;
        ot_set_platform_callbacks(ctx, &table);
        TestCart cart;
        cart.cart_type = type;
        cart.ram_size_code = ram_code;
        // Differs from the default save id on purpose, so a test can tell a file found under the
        // id from one found under the title.
        cart.title = "QUENTITLE";
        image = build_test_cart(cart);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        stdout_text = testing::internal::GetCapturedStdout();
    }
    std::string stdout_text;

    // Destroys the context as the end of a run does; returns what that printed on stdout.
    std::string finish() {
        testing::internal::CaptureStdout();
        ot_context_destroy(ctx);
        // Tells TearDown that nothing is left to destroy, and lets a test call start() again.
        ctx = nullptr;
        return testing::internal::GetCapturedStdout();
    }

    // One frame of guest time, after which the frame loop gives the context its chance to save;
    // `write` changes a byte of cartridge RAM first, as the game would.
    void frame(bool write = false) {
        // The byte differs from the frame before even when it wraps from 255 to 0, so a run of
        // writing frames never looks quiet.
        if (write) ++ctx->eram[0x123];
        // No guest code runs in these tests; time passes because the cycle counter is moved by
        // hand. The clock registers therefore stay as loaded or set while frames go by.
        ctx->total_cycles += kFrameCycles;
        // Drops the save messages. googletest allows one stdout capture at a time, so frame() must
        // not be called while a test has its own capture open.
        testing::internal::CaptureStdout();
        ot_context_save_ram_when_due(ctx);
        testing::internal::GetCapturedStdout();
    }
    // Counts successful battery writes and leaves out clock records and failures, for which
    // g_save_attempts is the number to watch.
    size_t battery_saves() const { return size_t(std::count(g_saved.begin(), g_saved.end(), "Quenmarsh.sav")); }
    static constexpr uint64_t kFrameCycles = 70224;
    // 4194304 cycles, about 59.7 frames. Saves are considered once a frame, so a wait of one
    // second ends at the 60th frame: 60 * 70224 = 4213440 cycles.
    static constexpr uint64_t kSecond = 0x400000;
};

}  // namespace

TEST_F(Persisted, the_title_file_is_loaded_when_the_save_id_file_is_missing) {
    g_files["QUENTITLE.sav"] = std::vector<uint8_t>(0x2000, 0x5A);
    start(0x03);
    EXPECT_EQ(ctx->eram[0], 0x5A);
    EXPECT_NE(stdout_text.find("[OTRT] Loaded battery RAM for 'QUENTITLE' via legacy title fallback\n"),
              std::string::npos);
    // The final save is made although the RAM did not change, and it goes to the save id, so the
    // next run finds its own file and needs no fallback. Type 0x03 has no clock, hence no .rtc in
    // the list.
    finish();
    ASSERT_EQ(g_saved, std::vector<std::string>{"Quenmarsh.sav"});
}

TEST_F(Persisted, clock_catches_up_by_the_time_the_program_was_off) {
    // One day, one hour, one minute and one second, 90061 in all, so that each register ends at 1
    // and a mix-up of two units would show.
    const uint64_t off = 86400 + 3600 + 60 + 1;
    g_files["Quenmarsh.rtc"] = rtc_record(2, 1000000 - off, {});
    start(0x10, 2, 1000000);
    EXPECT_EQ(ctx->rtc.dl, 1);
    EXPECT_EQ(ctx->rtc.h, 1);
    EXPECT_EQ(ctx->rtc.m, 1);
    EXPECT_EQ(ctx->rtc.s, 1);
    // Catch-up moves the latched copies along with the running registers, so a game that reads the
    // latch before latching anew sees the current time as well.
    EXPECT_EQ(ctx->rtc.latched_dl, 1);
    EXPECT_EQ(ctx->rtc.latched_s, 1);
    EXPECT_NE(stdout_text.find("[OTRT] Loaded RTC data for 'Quenmarsh' (serialization v2)\n"), std::string::npos);
}

TEST_F(Persisted, no_catch_up_for_a_halted_clock_or_a_record_from_the_future) {
    // Bit 0x40 of dh halts the clock. The first record is 50 seconds old but halted; the second
    // was saved 50 seconds after `now`, where a plain unsigned subtraction would give a huge time
    // off. Both must keep their 7 seconds.
    struct Case { uint64_t saved; uint8_t dh; } cases[] = {{1000000 - 50, 0x40}, {1000000 + 50, 0x00}};
    for (const Case& c : cases) {
        SetUp();
        g_files["Quenmarsh.rtc"] = rtc_record(2, c.saved, {7, 0, 0, 0, c.dh});
        start(0x10, 2, 1000000);
        EXPECT_EQ(ctx->rtc.s, 7);
        EXPECT_EQ(ctx->rtc.active, c.dh & 0x40 ? 0 : 1);
        ot_context_destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(Persisted, catch_up_past_day_511_sets_the_carry_and_wraps) {
    // The day counter has nine bits, dl plus bit 0 of dh, so this record stands at day 511. Two
    // days more make 513, which wraps to 1 and sets the carry, bit 7 of dh. The mask 0x81 checks
    // the carry and the ninth day bit together.
    g_files["Quenmarsh.rtc"] = rtc_record(2, 1000000 - 2 * 86400, {0, 0, 0, 0xFF, 0x01});
    start(0x10, 2, 1000000);
    EXPECT_EQ(ctx->rtc.dl, 1);
    EXPECT_EQ(ctx->rtc.dh & 0x81, 0x80);
}

TEST_F(Persisted, version_1_is_accepted_and_written_back_as_version_2) {
    // A saved time of 0 brings no catch-up. Had the 1000000 seconds since then been added, the
    // seconds would read 43 and not 3.
    g_files["Quenmarsh.rtc"] = rtc_record(1, 0, {3});
    start();
    EXPECT_EQ(ctx->rtc.s, 3);
    std::string out = finish();
    EXPECT_NE(out.find("[OTRT] Saved RTC data for 'Quenmarsh' (serialization v2)\n"), std::string::npos);
    // Byte 4 is the low byte of the version field.
    EXPECT_EQ(g_files["Quenmarsh.rtc"][4], 2);
}

TEST_F(Persisted, a_record_of_unknown_version_or_magic_is_rejected_and_nothing_is_saved) {
    // The first record has a good magic and an unknown version, the second a known version and a
    // wrong magic, so each check is met on its own.
    for (auto record : {rtc_record(3, 0, {}), rtc_record(2, 0, {}, 0x12345678)}) {
        SetUp();
        g_files["Quenmarsh.rtc"] = record;
        // Open across both start() and the destruction: the rejection is reported while loading,
        // the suppressed save at the end. start() captures stdout, a separate stream, so the two
        // captures do not clash.
        testing::internal::CaptureStderr();
        start();
        EXPECT_EQ(ctx->persistence_rejected, 1);
        EXPECT_EQ(ctx->rtc.s, 0);
        ot_context_destroy(ctx);
        ctx = nullptr;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[OTRT] Rejected RTC data for 'Quenmarsh': unsupported magic or version; automatic "
                           "persistence overwrite suppressed\n"),
                  std::string::npos);
        EXPECT_NE(err.find("[OTRT] Automatic persistence save suppressed because persisted data was rejected during "
                           "load\n"),
                  std::string::npos);
        EXPECT_TRUE(g_saved.empty());
    }
}

TEST_F(Persisted, ignoring_the_clock_record_starts_from_zero_and_overwrites_it) {
    g_files["Quenmarsh.rtc"] = rtc_record(2, 0, {9});
    start(0x10, 2, 1000000, "Quenmarsh", true);
    EXPECT_NE(stdout_text.find("[OTRT] RTC persistence load explicitly ignored\n"), std::string::npos);
    EXPECT_EQ(ctx->rtc.s, 0);
    finish();
    // Byte 24 is the seconds register. The old record held 9 there, so the 0 shows that the
    // ignored record was replaced at the end of the run.
    EXPECT_EQ(g_files["Quenmarsh.rtc"][24], 0);
}

TEST_F(Persisted, a_clock_cartridge_without_ram_keeps_its_clock_record_between_runs) {
    g_files["Quenmarsh.rtc"] = rtc_record(2, 1000000 - 61, {9});
    start(0x0F, 0, 1000000);
    EXPECT_EQ(ctx->eram, nullptr);
    EXPECT_NE(stdout_text.find("[OTRT] Loaded RTC data for 'Quenmarsh' (serialization v2)\n"), std::string::npos);
    EXPECT_EQ(ctx->rtc.s, 10);  // 9 seconds and the 61 the program was off
    EXPECT_EQ(ctx->rtc.m, 1);
    ctx->rtc.h = 5;             // as the game sets its clock
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ot_context_destroy_checked(ctx));
    ctx = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OTRT] Saved RTC data for 'Quenmarsh' (serialization v2)\n");
    EXPECT_EQ(g_saved, std::vector<std::string>{"Quenmarsh.rtc"});

    // The next run, an hour later, finds the clock where this one left it.
    start(0x0F, 0, 1000000 + 3600);
    EXPECT_EQ(ctx->rtc.h, 6);
    EXPECT_EQ(ctx->rtc.m, 1);
    EXPECT_EQ(ctx->rtc.s, 10);
}

TEST_F(Persisted, a_failed_save_at_the_end_is_reported_by_the_destruction) {
    struct Case { uint8_t type; uint8_t ram_code; bool fail; bool rejected; bool expected; } cases[] = {
        {0x03, 2, false, false, true},  // battery RAM written
        {0x03, 2, true, false, false},  // battery RAM not written
        {0x0F, 0, true, false, false},  // clock record not written
        {0x03, 2, true, true, true},    // nothing due: saves are suppressed after a rejected load
        {0x01, 0, true, false, true},   // nothing to save at all
    };
    for (const Case& c : cases) {
        SetUp();
        start(c.type, c.ram_code);
        // Set after start(), since loading happens there; writing the flag by hand stands for a
        // rejected file without having to plant one.
        ctx->persistence_rejected = c.rejected;
        g_saves_fail = c.fail;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ot_context_destroy_checked(ctx), c.expected) << int(c.type) << " " << c.fail << " " << c.rejected;
        ctx = nullptr;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(Persisted, changed_ram_is_written_after_a_quiet_second_of_guest_time_with_the_clock_record) {
    start();
    frame(true);
    // Taken after the frame that made the change, which is the moment the context first had a
    // chance to notice it; the quiet second is measured from here.
    uint64_t changed_at = ctx->total_cycles;
    while (g_saved.empty() && ctx->total_cycles < changed_at + 10 * kSecond) frame();
    uint64_t waited = ctx->total_cycles - changed_at;
    EXPECT_GE(waited, kSecond);
    // One frame of slack, because the save can come no sooner than the first frame boundary after
    // the second has passed.
    EXPECT_LT(waited, kSecond + kFrameCycles);
    EXPECT_EQ(g_saved, (std::vector<std::string>{"Quenmarsh.sav", "Quenmarsh.rtc"}));
    EXPECT_EQ(g_files["Quenmarsh.sav"][0x123], 1);
    for (int i = 0; i < 600; ++i) frame();  // nothing changes any more, nothing is written
    EXPECT_EQ(g_saved.size(), 2u);
}

TEST_F(Persisted, a_change_anywhere_in_the_ram_is_seen_once_and_written_after_a_quiet_second) {
    // The first and last bytes, both sides of a 1024-byte boundary, an odd place in the middle and
    // the last byte but one, so a comparison that skips a block or stops short of the end would
    // miss at least one of them.
    for (size_t offset : {0x0000, 0x03FF, 0x0400, 0x4321, 0x7FFE, 0x7FFF}) {
        SCOPED_TRACE(offset);
        SetUp();
        start(0x03, 3);  // 32 KiB
        ctx->eram[offset] = 0xA5;
        frame();
        uint64_t changed_at = ctx->total_cycles;
        while (battery_saves() == 0 && ctx->total_cycles < changed_at + 10 * kSecond) frame();
        uint64_t waited = ctx->total_cycles - changed_at;
        EXPECT_GE(waited, kSecond);
        EXPECT_LT(waited, kSecond + kFrameCycles);
        EXPECT_EQ(g_files["Quenmarsh.sav"][offset], 0xA5);
        // 600 frames are about ten seconds, long enough for both the quiet second and the
        // five-second limit to run out; a change taken for new again would be written within that
        // time.
        for (int i = 0; i < 600; ++i) frame();
        EXPECT_EQ(battery_saves(), 1u);
        ot_context_destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(Persisted, a_game_writing_every_frame_is_saved_every_five_seconds_not_every_frame) {
    start(0x03);
    std::vector<uint64_t> saved_at;
    uint8_t last_saved_value = 0;
    for (int i = 0; i < 1200; ++i) {  // about 20 seconds
        // Comparing the count around each frame finds the frame that saved. frame(true) changes
        // the byte before the save, so the value read afterwards is the one that went into the
        // file.
        size_t before = battery_saves();
        frame(true);
        if (battery_saves() != before) {
            saved_at.push_back(ctx->total_cycles);
            last_saved_value = ctx->eram[0x123];
        }
    }
    // 1200 frames are 84268800 cycles, about 20.1 seconds, which leaves room for at least three
    // saves that lie a little over five seconds apart.
    ASSERT_GE(saved_at.size(), 3u);
    EXPECT_GE(saved_at[0], 5 * kSecond);
    for (size_t i = 1; i < saved_at.size(); ++i) EXPECT_GE(saved_at[i] - saved_at[i - 1], 5 * kSecond);
    EXPECT_EQ(g_files["Quenmarsh.sav"][0x123], last_saved_value);
}

TEST_F(Persisted, nothing_is_written_for_ram_changed_back_or_after_a_rejected_load) {
    struct Case { const char* name; bool change_back; bool rejected; } cases[] = {
        {"changed back to what the file holds", true, false},
        {"a file was rejected at load", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_files["Quenmarsh.sav"] = std::vector<uint8_t>(0x2000, 0);
        start(0x03);
        ctx->persistence_rejected = c.rejected;
        frame(true);
        // Undone after a frame in which the change could already be seen, so the context has to
        // compare with what the file holds and not merely remember that something changed.
        if (c.change_back) --ctx->eram[0x123];
        for (int i = 0; i < 600; ++i) frame();
        EXPECT_EQ(g_save_attempts, 0);
        // Cleared after the count was checked, so that the save at the end takes its normal
        // course. That save does write, which is why the check comes first.
        ctx->persistence_rejected = 0;
        finish();
    }
}

TEST_F(Persisted, a_failed_save_is_tried_again_five_seconds_later_not_every_frame) {
    start(0x03);
    g_saves_fail = true;
    // A single change with quiet frames after it: the first try comes after about a second, and
    // the retry must happen without any further write by the game.
    frame(true);
    while (g_save_attempts == 0 && ctx->total_cycles < 10 * kSecond) frame();
    ASSERT_EQ(g_save_attempts, 1);
    uint64_t failed_at = ctx->total_cycles;
    // Writing works again from here, yet the next try still has to wait its five seconds; the
    // context cannot know that the host has recovered.
    g_saves_fail = false;
    while (g_save_attempts == 1 && ctx->total_cycles < failed_at + 10 * kSecond) frame();
    EXPECT_EQ(g_save_attempts, 2);
    EXPECT_GE(ctx->total_cycles - failed_at, 5 * kSecond);
    EXPECT_EQ(g_files["Quenmarsh.sav"][0x123], 1);
}

// Saves that keep failing (the save directory removed under the run) are reported when they
// start to fail, and the next line about them comes when one works again; a later failure starts
// a new report. Each file counts on its own: a clock record that fails first (the directory
// removed between the two writes of one save) does not hide the battery file's failure that
// follows. The save at the end of the run is the stretch's last try: it reports what the stretch
// has not reported yet, and only that.
TEST_F(Persisted, saves_that_keep_failing_are_reported_when_they_start_to_fail_and_when_one_works_again) {
    const std::string battery_failed = "[OTRT] Failed to save battery RAM for 'Quenmarsh'\n";
    // A failed battery write prints two lines, its own and one for the clock record that was held
    // back because of it.
    const std::string failed = battery_failed +
                               "[OTRT] Did not save RTC data for 'Quenmarsh': its battery RAM was not saved, so "
                               "both keep the last saved pair\n";
    const std::string saved = "[OTRT] Saved battery RAM for 'Quenmarsh'\n"
                              "[OTRT] Saved RTC data for 'Quenmarsh' (serialization v2)\n";
    enum Failing { kNone, kAll, kClock };
    struct Stretch {
        Failing failing;
        int seconds;      // of guest time, the game writing every frame
        int min_tries;    // saves tried in it, at least
        std::string out;  // all it printed
    } stretches[] = {
        {kNone, 6, 1, saved},
        {kAll, 30, 5, failed},
        {kNone, 6, 1, saved},
        {kAll, 12, 2, failed},
        {kNone, 6, 1, saved},
        {kClock, 12, 2, "[OTRT] Failed to save RTC data for 'Quenmarsh'\n"},
        {kAll, 12, 2, battery_failed},
        {kNone, 6, 1, saved},
    };
    start();
    int n = 0;
    for (const Stretch& stretch : stretches) {
        SCOPED_TRACE(n++);
        g_saves_fail = stretch.failing == kAll;
        g_clock_saves_fail = stretch.failing == kClock;
        int tries_before = g_save_attempts;
        uint64_t end = ctx->total_cycles + uint64_t(stretch.seconds) * kSecond;
        testing::internal::CaptureStdout();
        while (ctx->total_cycles < end) {
            // The steps of frame() written out, because this loop holds one capture over the whole
            // stretch and frame() would open a second.
            ++ctx->eram[0x123];
            ctx->total_cycles += kFrameCycles;
            ot_context_save_ram_when_due(ctx);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stretch.out);
        EXPECT_GE(g_save_attempts - tries_before, stretch.min_tries);
    }
    struct End {
        const char* name;
        Failing failing_before;  // the stretch the end comes in
        Failing failing_at_end;
        std::string out;
    } ends[] = {
        {"after saves that worked", kNone, kAll, failed},
        {"in a stretch that reported both", kAll, kAll, ""},
        {"in a stretch that reported the clock record", kClock, kAll, battery_failed},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.name);
        // The first case goes on with the context of the stretches above, whose last saves worked.
        // finish() leaves ctx null, so the later cases begin a fresh run.
        if (ctx == nullptr) {
            SetUp();
            start();
        }
        g_saves_fail = e.failing_before == kAll;
        g_clock_saves_fail = e.failing_before == kClock;
        int tries_before = g_save_attempts;
        for (uint64_t end = ctx->total_cycles + 12 * kSecond; ctx->total_cycles < end;) frame(true);
        ASSERT_GE(g_save_attempts - tries_before, 2);
        g_saves_fail = e.failing_at_end == kAll;
        g_clock_saves_fail = e.failing_at_end == kClock;
        tries_before = g_save_attempts;
        EXPECT_EQ(finish(), e.out);
        // One attempt, not two: writing fails for both files at the end, and once the battery file
        // has failed the clock record is not tried.
        EXPECT_EQ(g_save_attempts - tries_before, 1) << "the end tries the save all the same";
    }
}

TEST_F(Persisted, the_clock_record_is_written_only_once_its_battery_ram_was_saved) {
    std::vector<uint8_t> record = rtc_record(2, 999000, {1, 2, 3});
    g_files["Quenmarsh.rtc"] = record;
    start();
    // Clock writes would still succeed, so an unchanged record shows that the runtime held it back
    // and not that the host refused it.
    g_battery_saves_fail = true;  // a full disk takes no battery save
    // The save while the game runs ...
    frame(true);
    while (g_save_attempts == 0 && ctx->total_cycles < 10 * kSecond) frame();
    ASSERT_EQ(g_save_attempts, 1);
    EXPECT_TRUE(g_saved.empty());
    EXPECT_EQ(g_files["Quenmarsh.rtc"], record);
    // ... and the one at the end leave the pair from the last good save; the end says nothing the
    // save in play said already.
    EXPECT_EQ(finish(), "");
    EXPECT_EQ(g_save_attempts, 2);
    EXPECT_TRUE(g_saved.empty());
    EXPECT_EQ(g_files["Quenmarsh.rtc"], record);

    // Once the battery RAM is written again, so is its clock record, after it.
    SetUp();
    g_files["Quenmarsh.rtc"] = record;
    start();
    g_battery_saves_fail = true;
    frame(true);
    while (g_save_attempts == 0 && ctx->total_cycles < 10 * kSecond) frame();
    g_battery_saves_fail = false;
    while (g_saved.empty() && ctx->total_cycles < 20 * kSecond) frame();
    EXPECT_EQ(g_saved, (std::vector<std::string>{"Quenmarsh.sav", "Quenmarsh.rtc"}));
    // The clock was pinned at 1000000 and the old record was saved at 999000, so a newly written
    // one must differ at least in its saved time.
    EXPECT_NE(g_files["Quenmarsh.rtc"], record);
}

TEST_F(Persisted, another_cartridge_takes_over_the_save_all_cartridges_shared_and_leaves_it_as_it_is) {
    // Before each cartridge had its own save id, every one saved as "Quenmarsh".
    g_files["Quenmarsh.sav"] = std::vector<uint8_t>(0x2000, 0x5A);
    g_files["Quenmarsh.rtc"] = rtc_record(2, 0, {4});
    start(0x10, 2, 1000000, "OTHERCART");
    EXPECT_EQ(ctx->eram[0], 0x5A);
    // Saved time 0 again means no catch-up, so the 4 seconds come through unchanged.
    EXPECT_EQ(ctx->rtc.s, 4);
    EXPECT_NE(stdout_text.find("[OTRT] Loaded battery RAM for 'OTHERCART' from 'Quenmarsh', the save every cartridge "
                               "shared before; that file stays as it is\n"),
              std::string::npos)
        << stdout_text;
    EXPECT_NE(stdout_text.find("[OTRT] Loaded RTC data for 'OTHERCART' from 'Quenmarsh'"), std::string::npos)
        << stdout_text;
    finish();
    EXPECT_EQ(g_saved, (std::vector<std::string>{"OTHERCART.sav", "OTHERCART.rtc"}));
    EXPECT_EQ(g_files["Quenmarsh.sav"], std::vector<uint8_t>(0x2000, 0x5A));

    // Its own save, once there, is the one it reads.
    SetUp();
    g_files["Quenmarsh.sav"] = std::vector<uint8_t>(0x2000, 0x5A);
    // Different fill bytes tell which of the two files was read: 0x33 from the cartridge's own,
    // 0x5A from the shared one.
    g_files["OTHERCART.sav"] = std::vector<uint8_t>(0x2000, 0x33);
    start(0x03, 2, 1000000, "OTHERCART");
    EXPECT_EQ(ctx->eram[0], 0x33);
    EXPECT_NE(stdout_text.find("[OTRT] Loaded battery RAM for 'OTHERCART'\n"), std::string::npos) << stdout_text;
    finish();

    // The game's own cartridge never reads another name for its save.
    SetUp();
    g_files["QUENTITLE.sav"] = std::vector<uint8_t>(0x2000, 0x44);
    start(0x03, 2, 1000000, "Quenmarsh");
    EXPECT_EQ(ctx->eram[0], 0x44);  // the title fallback, as before
}

TEST_F(Persisted, guest_time_taken_back_by_a_savestate_restarts_the_wait) {
    start(0x03);
    ctx->total_cycles = 100 * kSecond;
    frame(true);
    ctx->total_cycles = 10 * kSecond;  // a savestate of an earlier moment was loaded
    // 55 frames are 3862320 cycles, short of a second, and 65 are 4564560, past it. A wait still
    // measured from the change near second 100 would not come to an end at this earlier time.
    for (int i = 0; i < 55; ++i) frame();
    EXPECT_EQ(g_save_attempts, 0);
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(g_save_attempts, 1);
}

TEST_F(Persisted, the_clock_record_fields_sit_at_their_offsets_when_read_and_written) {
    // Halted, so neither a catch-up nor the time between load and save moves the registers.
    std::vector<uint8_t> record = rtc_record(2, 999000, {5, 6, 7, 8, 0x41, 11, 12, 13, 14, 0x40, 1});
    // Writes the sub-second remainder at offset 16. Its low 22 bits are 0x012345, below the
    // 0x400000 cycles of one second; the high bits are set to show that loading masks them off.
    for (int i = 0; i < 8; ++i) record[16 + i] = uint8_t(0xFFFFFFFFFFC12345ull >> (8 * i));
    for (int i = 35; i < 40; ++i) record[i] = 0xEE;  // reserved bytes are ignored when read
    g_files["Quenmarsh.rtc"] = record;
    start(0x10, 2, 1000000);
    const OTRtcState& rtc = ctx->rtc;
    EXPECT_EQ(rtc.last_time, 0x012345u);  // only the low 22 bits of the remainder come back
    const uint8_t loaded[11] = {rtc.s, rtc.m, rtc.h, rtc.dl, rtc.dh, rtc.latched_s, rtc.latched_m,
                                rtc.latched_h, rtc.latched_dl, rtc.latched_dh, rtc.latch_state};
    EXPECT_EQ(std::vector<uint8_t>(loaded, loaded + 11), std::vector<uint8_t>(record.begin() + 24, record.begin() + 35));
    EXPECT_EQ(rtc.active, 0);

    ctx->rtc.last_time = 0x0123456789ABCDEFull;  // written back in full
    finish();
    std::vector<uint8_t> expected = {0x43, 0x54, 0x52, 0x4F, 2, 0, 0, 0,
                                     0x40, 0x42, 0x0F, 0, 0, 0, 0, 0,  // 1000000, the clock override
                                     0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    expected.insert(expected.end(), record.begin() + 24, record.begin() + 35);
    // The reserved bytes are written as zero, not carried over from the 0xEE that was read, and
    // bring the record to its 40 bytes.
    expected.insert(expected.end(), 5, 0);
    EXPECT_EQ(g_files["Quenmarsh.rtc"], expected);
}

TEST_F(Persisted, the_clock_record_under_the_title_is_loaded_with_the_fallback_line) {
    g_files["QUENTITLE.rtc"] = rtc_record(2, 0, {4});
    start();
    EXPECT_EQ(ctx->rtc.s, 4);
    EXPECT_NE(stdout_text.find("[OTRT] Loaded RTC data for 'QUENTITLE' via legacy title fallback\n"), std::string::npos);
}

TEST_F(Persisted, saves_report_each_file_by_the_save_id) {
    struct Case { bool fail; const char* battery_line; const char* clock_line; } cases[] = {
        {false, "[OTRT] Saved battery RAM for 'Quenmarsh'\n", "[OTRT] Saved RTC data for 'Quenmarsh' (serialization v2)\n"},
        {true, "[OTRT] Failed to save battery RAM for 'Quenmarsh'\n",
         "[OTRT] Did not save RTC data for 'Quenmarsh': its battery RAM was not saved, so both keep the last saved "
         "pair\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        start();
        g_saves_fail = c.fail;
        testing::internal::CaptureStdout();
        // The result speaks for the pair: a battery write that fails makes the whole save fail,
        // even though the clock write was never tried.
        EXPECT_EQ(ot_context_save_ram(ctx), !c.fail);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.battery_line), std::string::npos) << out;
        EXPECT_NE(out.find(c.clock_line), std::string::npos) << out;
        g_saves_fail = false;
        finish();
    }
}

// The saves while the game runs come every few seconds; a terminal shows the first success of a
// run, every failure and the first success after one; a log file shows every save.
TEST_F(Persisted, only_the_first_success_of_a_run_or_after_a_failure_is_printed_unless_into_a_log_file) {
    const std::string saved = "[OTRT] Saved battery RAM for 'Quenmarsh'\n"
                              "[OTRT] Saved RTC data for 'Quenmarsh' (serialization v2)\n";
    const std::string failed = "[OTRT] Failed to save battery RAM for 'Quenmarsh'\n"
                               "[OTRT] Did not save RTC data for 'Quenmarsh': its battery RAM was not saved, so "
                               "both keep the last saved pair\n";
    // Here the save is asked for directly, and the second failure in a row prints again, unlike
    // the timed saves of the running game. The last step returns to the terminal after logged
    // successes and stays quiet, since no failure came between.
    struct Step { bool fail; bool log_file; std::string out; } steps[] = {
        {false, false, saved}, {false, false, ""},    {true, false, failed}, {true, false, failed},
        {false, false, saved}, {false, false, ""},    {false, true, saved},  {false, true, saved},
        {false, false, ""},
    };
    start();
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        g_saves_fail = step.fail;
        otrt_log_file_active = step.log_file;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ot_context_save_ram(ctx), !step.fail);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), step.out);
    }
    // A global that outlives the context; left set, it would make later tests print every save.
    otrt_log_file_active = 0;
    g_saves_fail = false;
    EXPECT_EQ(finish(), "");  // the save at the end of the run, like every later success
}

TEST_F(Persisted, a_battery_snapshot_is_refused_for_a_wrong_size_or_after_a_rejected_load) {
    start(0x03);
    // Filled with a value the cartridge RAM does not hold, so the last check proves that the
    // snapshot passed in was written and not the live RAM.
    std::vector<uint8_t> data(ctx->eram_size, 0x11);
    EXPECT_FALSE(ot_context_save_battery_snapshot(ctx, data.data(), data.size() - 1));
    EXPECT_FALSE(ot_context_save_battery_snapshot(ctx, nullptr, data.size()));
    EXPECT_TRUE(g_saved.empty());
    ctx->persistence_rejected = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_context_save_battery_snapshot(ctx, data.data(), data.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] Refusing to overwrite persistence after a rejected load\n");
    EXPECT_TRUE(g_saved.empty());
    ctx->persistence_rejected = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ot_context_save_battery_snapshot(ctx, data.data(), data.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_files["Quenmarsh.sav"], data);
}

TEST(SaveId, falls_back_to_the_title_then_to_unknown_game) {
    // No configuration and no save id are given, so the id has to come from the title, and two
    // unprintable bytes leave nothing usable of that.
    OTContext* ctx = ot_context_create(nullptr);
    TestCart cart;
    cart.title = std::string("\x01\x02", 2);
    std::vector<uint8_t> image = build_test_cart(cart);
    ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
    char id[64];
    ot_context_get_save_id(ctx, id);
    EXPECT_STREQ(id, "UNKNOWN_GAME");
    // The id buffer has 64 bytes, so a longer name is cut to 63 characters and the terminating
    // zero.
    ot_context_set_save_id(ctx, std::string(100, 'q').c_str());
    ot_context_get_save_id(ctx, id);
    EXPECT_EQ(std::string(id), std::string(63, 'q'));
    ot_context_destroy(ctx);
}

TEST(SaveId, the_games_cartridge_keeps_quenmarsh_and_every_other_image_gets_its_own) {
    // Only the exact title QUENMARSH, trailing spaces aside, maps to the game's own id; other
    // titles keep their letters, and characters outside letters, digits, '-' and '_' turn into
    // '_'. The literal with \x01 is split in two because the C and D after it would otherwise be
    // read as part of the hex escape.
    struct Case {
        const char* behaviour;
        std::string title;
        const char* id;  // null: "cart-" and twelve hex digits
    } cases[] = {
        {"the game's cartridge", "QUENMARSH", "Quenmarsh"},
        {"the game's title padded with spaces", "QUENMARSH   ", "Quenmarsh"},
        {"another title", "OTHERCART", "OTHERCART"},
        {"a title of another case", "Quenmarsh", "Quenmarsh"},
        {"a longer title", "QUENMARSH2", "QUENMARSH2"},
        {"spaces and signs replaced", "MY GAME/2:*.?", "MY_GAME_2____"},
        {"letters, digits, '-' and '_' kept", "az-AZ_09", "az-AZ_09"},
        {"fifteen characters before the colour byte", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
        {"cut at the first unprintable byte", std::string("AB\x01" "CD", 5), "AB"},
        {"no title", "", nullptr},
        {"an unprintable title", std::string("\x01\x02", 2), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        TestCart cart;
        cart.title = c.title;
        std::vector<uint8_t> image = build_test_cart(cart);
        char id[64];
        ot_save_id_for_image(image.data(), image.size(), false, id);
        if (c.id) {
            EXPECT_STREQ(id, c.id);
            continue;
        }
        std::string text(id);
        // Five characters of "cart-" and twelve hex digits.
        ASSERT_EQ(text.size(), 17u) << text;
        EXPECT_EQ(text.substr(0, 5), "cart-");
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 5), std::string::npos) << text;
        // The id follows the header: another header gets another id, the same header the same.
        TestCart other = cart;
        // Changes one header byte and nothing else, so the ids can differ only if that byte goes
        // into them.
        other.cart_type = 0x03;
        std::vector<uint8_t> other_image = build_test_cart(other);
        char other_id[64], again[64];
        ot_save_id_for_image(other_image.data(), other_image.size(), false, other_id);
        ot_save_id_for_image(image.data(), image.size(), false, again);
        EXPECT_STRNE(id, other_id);
        EXPECT_STREQ(id, again);
    }
}

TEST(RtcAdvance, seconds_roll_into_minutes_hours_and_days) {
    // A zeroed context on the stack is enough: the function works on the clock fields alone, and
    // nothing was created that would need destroying. `active` is 0 here, so the advance does not
    // depend on it.
    OTContext ctx{};
    ctx.rtc.s = 59;
    ctx.rtc.m = 59;
    ctx.rtc.h = 23;
    ctx.rtc.dl = 0xFF;
    ctx.rtc.dh = 0x01;
    // Day 511 at 23:59:59 plus one second carries through every register: the time and the nine
    // day bits become 0, and dh keeps just the carry, 0x80.
    ot_rtc_advance_seconds(&ctx, 1);
    EXPECT_EQ(ctx.rtc.s, 0);
    EXPECT_EQ(ctx.rtc.m, 0);
    EXPECT_EQ(ctx.rtc.h, 0);
    EXPECT_EQ(ctx.rtc.dl, 0);
    EXPECT_EQ(ctx.rtc.dh, 0x80);
    EXPECT_EQ(ctx.rtc.latched_dh, 0x80);
}

TEST_F(Persisted, a_cartridge_without_a_battery_never_writes_whatever_ram_it_has) {
    // Every cartridge shares the save id: RAM without a battery at the end of a run would
    // replace the game's save. 0x42 is a type byte no controller has.
    struct Case { uint8_t type; uint8_t ram_code; } cases[] = {
        {0x02, 2}, {0x08, 2}, {0x12, 3}, {0x1A, 4}, {0x42, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        SetUp();
        g_files["Quenmarsh.sav"] = std::vector<uint8_t>(0x2000, 0x77);
        start(c.type, c.ram_code);
        // Makes sure the case is about RAM that exists; without it the absence of a save would
        // prove nothing.
        ASSERT_NE(ctx->eram, nullptr);
        ctx->eram[0] = 0x12;  // the game wrote its RAM
        EXPECT_FALSE(ot_context_has_persistence_to_save(ctx));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ot_context_destroy_checked(ctx));
        ctx = nullptr;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(g_save_attempts, 0);
        EXPECT_EQ(g_files["Quenmarsh.sav"], std::vector<uint8_t>(0x2000, 0x77));
    }
}

TEST_F(Persisted, an_image_too_short_for_its_header_keeps_no_clock_record) {
    // 0x148 and 0x149 bytes reach the type byte of a clock cartridge but not the whole header.
    for (uint64_t size : {uint64_t(0x148), uint64_t(0x149)}) {
        SCOPED_TRACE(size);
        SetUp();
        // Set up by hand because start() has no way to choose the image size. Only the save
        // callbacks are given, as nothing is to be loaded.
        OTConfig config = *Quenmarsh_default_config();
        ctx = ot_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        ot_context_set_save_id(ctx, "Quenmarsh");
        OTPlatformCallbacks table{};
        table.save_battery_ram = save_sav;
        table.save_rtc = save_rtc;
        ot_set_platform_callbacks(ctx, &table);
        TestCart cart;
        cart.size = size;
        cart.cart_type = 0x10;
        image = build_test_cart(cart);
        // The type byte is the last byte of the shorter image, so this confirms the cartridge does
        // claim a battery and a clock.
        ASSERT_EQ(image[0x147], 0x10);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        EXPECT_FALSE(ot_context_has_persistence_to_save(ctx));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ot_context_destroy_checked(ctx));
        ctx = nullptr;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(g_save_attempts, 0);
    }
}

TEST_F(Persisted, a_clock_record_that_cannot_be_written_says_so) {
    // Battery RAM goes through its callback, the clock has none: the failure has its line.
    start(0x10, 2);
    // Removed after start(), so loading ran as usual and just the write at the end lacks its
    // callback. The battery file is still written, yet the destruction returns false.
    ctx->callbacks.save_rtc = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ot_context_destroy_checked(ctx));
    ctx = nullptr;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[OTRT] Failed to save RTC data for 'Quenmarsh'\n"),
              std::string::npos);
}

TEST(ImageBatteryFiles, only_battery_cartridges_with_ram_or_a_clock_whose_header_is_whole_keep_files) {
    // Type 0x06 keeps files with RAM code 0 because its RAM is built into the controller, and 0x0F
    // because it has a clock; 0x03 with code 0 has neither. The last two cases mark the size
    // limit: 0x14A bytes are the fewest that include the RAM size byte at 0x149.
    struct Case { uint8_t type; uint8_t ram_code; uint64_t size; bool keeps; } cases[] = {
        {0x03, 2, 0x8000, true},  {0x03, 0, 0x8000, false}, {0x0F, 0, 0x8000, true}, {0x06, 0, 0x8000, true},
        {0x02, 2, 0x8000, false}, {0x42, 5, 0x8000, false}, {0x10, 2, 0x149, false}, {0x10, 2, 0x14A, true},
    };
    for (const Case& c : cases) {
        TestCart cart;
        cart.cart_type = c.type;
        cart.ram_size_code = c.ram_code;
        cart.size = c.size;
        std::vector<uint8_t> image = build_test_cart(cart);
        EXPECT_EQ(ot_image_keeps_battery_files(image.data(), image.size()), c.keeps)
            << std::hex << int(c.type) << " " << int(c.ram_code) << " " << c.size;
    }
}
