// Input scripts: the parser's accept and reject cases with their exact lines, which presses are
// active at a cycle or frame, the joypad interrupt of a scripted press; input recording and its
// replay.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/input_script.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"

namespace {

namespace fs = std::filesystem;

ContextPtr make_context() { return make_test_context(TestCart{}); }

// Keeps the captured streams apart from the result, so a test can require text on one stream and
// silence on the other.
struct Outcome {
    bool ok;
    std::string out;
    std::string err;
};

// Both captures start before the call and both are collected in the return, because GoogleTest
// allows one running capture per stream and the next call would fail if one were still open.
// Braces evaluate left to right, so the fields fill in the order ok, out, err.
Outcome install(const char* text) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = input_script_install(text);
    return {ok, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// Includes the final newline, so comparing the whole captured text with it also proves that
// nothing else was printed on that stream.
std::string token_error(const std::string& token) { return "[AUTO] Invalid input token '" + token + "'\n"; }
const std::string kEmptyToken = "[AUTO] Invalid input script: empty token\n";

// The script, the bindings, the recorder and the joypad lines are process-wide state, so they are
// reset around the tests; otherwise a key left held by one test would show up as a press in the
// next.
struct ScriptTest : ::testing::Test {
    void SetUp() override {
        set_default_input_bindings();
        // Null rather than an empty string: an empty string counts as a script and is rejected
        // with an error line.
        input_script_install(nullptr);
        ot_input_reset_lines();
    }
    void TearDown() override {
        input_record_set_file(nullptr);
        input_script_install(nullptr);
        set_default_input_bindings();
        ot_input_reset_lines();
    }
};

TEST_F(ScriptTest, accepted_entries_and_their_fields) {
    // Masks are active low: a pressed line clears its bit. R, L, U and D clear bits 0 to 3 of
    // dpad, and A, B, T and S clear bits 0 to 3 of buttons, so UDLRABST gives 0xF0 in both. A
    // letter may repeat without further effect. An entry without a prefix counts frames, like F.
    // Single presses store end equal to start and period 0; only P fills all four numbers. Leading
    // zeros stay decimal: 00012 is 12.
    struct Case {
        const char* text;
        int32_t kind;
        uint64_t start, end, period, duration;
        uint8_t dpad, buttons;
    } cases[] = {
        {"F0:A:1", OT_SCRIPT_FRAME_ENTRY, 0, 0, 0, 1, 0xFF, 0xFE},
        {"100:S:2", OT_SCRIPT_FRAME_ENTRY, 100, 100, 0, 2, 0xFF, 0xF7},
        {"f7:T:3", OT_SCRIPT_FRAME_ENTRY, 7, 7, 0, 3, 0xFF, 0xFB},
        {"c1200:A:70224", OT_SCRIPT_CYCLE_ENTRY, 1200, 1200, 0, 70224, 0xFF, 0xFE},
        {"P1000-5000/2000:A:100", OT_SCRIPT_CYCLE_ENTRY, 1000, 5000, 2000, 100, 0xFF, 0xFE},
        {"p 1 - 1 / 2 : B : 1", OT_SCRIPT_CYCLE_ENTRY, 1, 1, 2, 1, 0xFF, 0xFD},
        {" \tC 10 : UDLRABST : 5 \n", OT_SCRIPT_CYCLE_ENTRY, 10, 10, 0, 5, 0xF0, 0xF0},
        {"C0:RRRRRRRRRRRRRRR:1", OT_SCRIPT_CYCLE_ENTRY, 0, 0, 0, 1, 0xFE, 0xFF},
        {"C18446744073709551614:A:1", OT_SCRIPT_CYCLE_ENTRY, 18446744073709551614ull, 18446744073709551614ull, 0, 1,
         0xFF, 0xFE},
        {"C0:L:18446744073709551615", OT_SCRIPT_CYCLE_ENTRY, 0, 0, 0, 18446744073709551615ull, 0xFD, 0xFF},
        {"C00012:U:007", OT_SCRIPT_CYCLE_ENTRY, 12, 12, 0, 7, 0xFB, 0xFF},
    };
    for (const Case& c : cases) {
        Outcome o = install(c.text);
        ASSERT_TRUE(o.ok) << c.text << ": " << o.err;
        EXPECT_EQ("[AUTO] Installed 1 input entries\n", o.out) << c.text;
        EXPECT_EQ("", o.err) << c.text;
        // Asserted rather than expected, since entry 0 is read next and has to exist.
        ASSERT_EQ(1, input_script_count());
        const OTInputScriptEntry& e = input_script_entries()[0];
        EXPECT_EQ(c.kind, e.kind) << c.text;
        EXPECT_EQ(c.start, e.start) << c.text;
        EXPECT_EQ(c.end, e.end) << c.text;
        EXPECT_EQ(c.period, e.period) << c.text;
        EXPECT_EQ(c.duration, e.duration) << c.text;
        EXPECT_EQ(c.dpad, e.dpad_mask) << c.text;
        EXPECT_EQ(c.buttons, e.button_mask) << c.text;
    }
}

TEST_F(ScriptTest, rejected_scripts_print_one_line_and_install_nothing) {
    // The error has to quote all 5000 digits or all 100000 letters, so a message cut to a fixed
    // buffer would fail the comparison.
    const std::string long_number(5000, '9');
    const std::string long_buttons(100000, 'A');
    const std::string long_letters = "C1:" + long_buttons + ":1";
    const std::string long_start = "C" + long_number + ":A:1";
    // Many cases sit just past an accepted one. The period must exceed the duration, so 100
    // against 100 fails while 2 against 1 passes; 16 letters fail while 15 pass. Start plus
    // duration must fit 64 bits: 18446744073709551615 plus 1 does not, 18446744073709551614 plus 1
    // does. Blanks may surround a number but not split it. A range needs the P prefix, with the
    // dash before the slash.
    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"", kEmptyToken},
        {",C10:A:5", kEmptyToken},
        {"C10:A:5,", kEmptyToken},
        {"C10:A:5,,C20:A:5", kEmptyToken},
        {",", kEmptyToken},
        {"P1000-5000/100:A:100", token_error("P1000-5000/100:A:100")},  // period not above duration
        {"P5000-1000/2000:A:10", token_error("P5000-1000/2000:A:10")},  // end below start
        {"C10:a:5", token_error("C10:a:5")},
        {"C10:A:0", token_error("C10:A:0")},
        {"C10:A", token_error("C10:A")},
        {"C10", token_error("C10")},
        {"C10:A:", token_error("C10:A:")},
        {":A:1", token_error(":A:1")},
        {"C:A:1", token_error("C:A:1")},
        {"C10::1", token_error("C10::1")},
        {"C10:A:1:2", token_error("C10:A:1:2")},
        {"C10:X:1", token_error("C10:X:1")},
        {"C10:AAAAAAAAAAAAAAAA:1", token_error("C10:AAAAAAAAAAAAAAAA:1")},  // 16 letters
        {"C-5:A:1", token_error("C-5:A:1")},
        {"C+5:A:1", token_error("C+5:A:1")},
        {"C0x10:A:1", token_error("C0x10:A:1")},
        {"C1 0:A:1", token_error("C1 0:A:1")},
        {"X10:A:1", token_error("X10:A:1")},
        {"C18446744073709551615:A:1", token_error("C18446744073709551615:A:1")},  // start + duration passes 64 bits
        {"C18446744073709551616:A:1", token_error("C18446744073709551616:A:1")},  // start itself overflows
        {"C1:A:18446744073709551616", token_error("C1:A:18446744073709551616")},
        {"P0-18446744073709551615/5:A:1", token_error("P0-18446744073709551615/5:A:1")},  // end + duration
        {"P0-10/18446744073709551616:A:1", token_error("P0-10/18446744073709551616:A:1")},
        {"P1-2-3/4:A:1", token_error("P1-2-3/4:A:1")},
        {"P1-2/3/4:A:1", token_error("P1-2/3/4:A:1")},
        {"P1/2-3:A:1", token_error("P1/2-3:A:1")},
        {"P1-2:A:1", token_error("P1-2:A:1")},
        {"P-2/3:A:1", token_error("P-2/3:A:1")},
        {"F1-2/3:A:1", token_error("F1-2/3:A:1")},
        // The first bad entry is named as written between its commas, blanks included.
        {"C1:A:1, C10:a:5 ,C2:A:1", token_error(" C10:a:5 ")},
        {"C1:A:1, ,C2:A:1", token_error(" ")},
        {long_start, token_error(long_start)},
        {long_letters, token_error(long_letters)},
    };
    for (const Case& c : cases) {
        // Installed anew for each case, because the rejection in the case before has emptied the
        // script.
        ASSERT_TRUE(install("C5:B:5").ok);
        Outcome o = install(c.text.c_str());
        // Only the first 60 characters label a failure, since two of the texts run to thousands of
        // characters.
        EXPECT_FALSE(o.ok) << c.text.substr(0, 60);
        EXPECT_EQ(c.err, o.err) << c.text.substr(0, 60);
        EXPECT_EQ("", o.out) << c.text.substr(0, 60);
        EXPECT_EQ(0, input_script_count()) << c.text.substr(0, 60);
        // The previous script is gone too: nothing is pressed.
        input_script_evaluate(nullptr, 6, 0);
        // B of the earlier script covers cycles 5 to 9, so this would read 0xFD at cycle 6 if that
        // script were still installed.
        EXPECT_EQ(0xFF, g_script_joypad_buttons) << c.text.substr(0, 60);
    }
}

TEST_F(ScriptTest, at_most_2048_entries) {
    std::string text;
    // Builds "0:A:1,1:A:1," and so on up to 2047: one short frame entry per number, with no comma
    // at either end because an empty token would be rejected.
    for (int i = 0; i < OT_INPUT_SCRIPT_MAX_ENTRIES; ++i) text += (i ? "," : "") + std::to_string(i) + ":A:1";
    Outcome full = install(text.c_str());
    EXPECT_TRUE(full.ok);
    EXPECT_EQ("[AUTO] Installed 2048 input entries\n", full.out);
    EXPECT_EQ(OT_INPUT_SCRIPT_MAX_ENTRIES, input_script_count());

    // The added entry is valid by itself, so only the count of 2049 can cause the rejection.
    Outcome over = install((text + ",1:B:1").c_str());
    EXPECT_FALSE(over.ok);
    EXPECT_EQ("[AUTO] Invalid input script: exceeds 2048 entries\n", over.err);
    EXPECT_EQ(0, input_script_count());

    // A bad entry before the limit is reported as such.
    Outcome bad_first = install(("C1:a:1," + text).c_str());
    // This text breaks two rules at once, having 2049 entries and a lowercase button in the first.
    // Naming the token shows that entries are checked from the left as they are counted.
    EXPECT_EQ(token_error("C1:a:1"), bad_first.err);
}

TEST_F(ScriptTest, presses_are_active_over_their_span) {
    struct Probe {
        uint64_t cycle, frame;
        uint8_t dpad, buttons;
    };
    // A press is active from its start up to, but not including, start plus duration. For
    // P1000-5000/2000:A:100 the presses begin at 1000, 3000 and 5000: the end is itself a
    // permitted start, so the last one runs to 5099, while 7000 lies past the end. Overlapping
    // entries combine by clearing bits: at cycle 14, R (0xFE) and U (0xFB) give 0xFA. Frame
    // entries ignore the cycle, so B is down at cycle 9 of frame 3.
    struct Case {
        const char* script;
        std::vector<Probe> probes;
    } cases[] = {
        {"F0:A:1", {{0, 0, 0xFF, 0xFE}, {999999, 0, 0xFF, 0xFE}, {0, 1, 0xFF, 0xFF}}},
        {"100:S:2", {{0, 99, 0xFF, 0xFF}, {0, 100, 0xFF, 0xF7}, {0, 101, 0xFF, 0xF7}, {0, 102, 0xFF, 0xFF}}},
        {"P1000-5000/2000:A:100",
         {{999, 0, 0xFF, 0xFF}, {1000, 0, 0xFF, 0xFE}, {1099, 0, 0xFF, 0xFE}, {1100, 0, 0xFF, 0xFF},
          {2999, 0, 0xFF, 0xFF}, {3000, 0, 0xFF, 0xFE}, {3099, 0, 0xFF, 0xFE}, {5000, 0, 0xFF, 0xFE},
          {5099, 0, 0xFF, 0xFE}, {5100, 0, 0xFF, 0xFF}, {7000, 0, 0xFF, 0xFF}}},
        {"C10:R:5,C12:U:10,F3:B:1",
         {{9, 3, 0xFF, 0xFD}, {10, 0, 0xFE, 0xFF}, {14, 0, 0xFA, 0xFF}, {15, 4, 0xFB, 0xFF}, {22, 0, 0xFF, 0xFF}}},
        {"C18446744073709551614:D:1", {{18446744073709551614ull, 0, 0xF7, 0xFF}, {18446744073709551615ull, 0, 0xFF, 0xFF}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(install(c.script).ok) << c.script;
        for (const Probe& p : c.probes) {
            // Cycle and frame are passed in directly, so probes can jump anywhere without a
            // context; the result is left in the two g_script_joypad globals.
            input_script_evaluate(nullptr, p.cycle, p.frame);
            EXPECT_EQ(p.dpad, g_script_joypad_dpad) << c.script << " @" << p.cycle << "/" << p.frame;
            EXPECT_EQ(p.buttons, g_script_joypad_buttons) << c.script << " @" << p.cycle << "/" << p.frame;
        }
    }
}

TEST_F(ScriptTest, poll_combines_script_and_keys_and_raises_the_interrupt_on_a_new_scripted_press) {
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(install("C100:A:50,C100:R:50,C300:B:10").ok);
    // Select bits are active low: bit 5 is 0 and selects the buttons, bit 4 is 1 and leaves the
    // directions out. Only a new press in the selected group can raise the interrupt.
    ctx->io[0x00] = 0xC0 | 0x10;  // buttons selected
    struct Step {
        uint64_t cycle;
        uint8_t dpad, buttons;
        bool raised;
    } steps[] = {
        {50, 0xFF, 0xFF, false},
        {100, 0xFE, 0xFE, true},   // A is new in the selected group
        {120, 0xFE, 0xFE, false},  // still held: nothing new
        {150, 0xFF, 0xFF, false},
        {300, 0xFF, 0xFD, true},
    };
    for (const Step& s : steps) {
        ctx->total_cycles = s.cycle;
        // The flag register is cleared and the halt set before every poll, so what is read
        // afterwards is the work of this poll alone.
        ctx->io[0x0F] = 0;
        ctx->halted = 1;
        ot_input_poll(ctx.get(), 0);
        EXPECT_EQ(s.dpad, g_joypad_dpad) << s.cycle;
        EXPECT_EQ(s.buttons, g_joypad_buttons) << s.cycle;
        // Bit 4 of the interrupt flags is the joypad request. The same new press also ends the
        // halt, which a held or released button does not.
        EXPECT_EQ(s.raised ? 0x10 : 0, ctx->io[0x0F]) << s.cycle;
        EXPECT_EQ(s.raised ? 0 : 1, ctx->halted) << s.cycle;
    }

    // A key press of the same button coincides with the script's; the script adds its own.
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_Z;  // a
    ot_input_handle_event(nullptr, &e);
    // Cycle 305 lies within the scripted B press, which covers 300 to 309.
    ctx->total_cycles = 305;
    ot_input_poll(ctx.get(), 0);
    // The key's A (0xFE) and the script's B (0xFD) clear one bit each, giving 0xFC. The manual
    // lines below keep the key alone, and it is those that a recording is made from.
    EXPECT_EQ(0xFC, g_joypad_buttons);
    EXPECT_EQ(0xFE, g_manual_joypad_buttons);

    // Directions are not selected: a scripted direction raises nothing.
    ASSERT_TRUE(install("C400:L:10").ok);
    // Z is still held from above, but a button that was already down at the last poll is no new
    // press, so the flags must stay 0.
    ctx->total_cycles = 400;
    ctx->io[0x0F] = 0;
    ot_input_poll(ctx.get(), 0);
    EXPECT_EQ(0xFD, g_joypad_dpad);
    EXPECT_EQ(0, ctx->io[0x0F]);
}

// ---- Recording ----

struct RecordTest : ScriptTest {
    fs::path dir;
    // Hides the base version, so that one is called by hand; without it the recorder tests would
    // start with bindings and lines left by an earlier test.
    void SetUp() override {
        ScriptTest::SetUp();
        // mkdtemp replaces the six X characters inside this string, so it needs a writable buffer
        // and the string holds the final directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "vesperline-input-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir = pattern;
    }
    // The base goes first because it ends any open recording; the directory is removed only after
    // that. The error code form keeps a failed removal from throwing.
    void TearDown() override {
        ScriptTest::TearDown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A missing file reads as an empty string, which differs from a recording without presses:
    // that one holds a single newline.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Hands the event straight to the handler instead of the SDL queue, so the change is in effect
    // before the next line runs. Which line it presses depends on the default bindings set up by
    // the fixture.
    static void key(bool down, SDL_Scancode scancode) {
        SDL_Event e;
        SDL_zero(e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = scancode;
        ot_input_handle_event(nullptr, &e);
    }
    // Returns what was printed on stderr, where both the success and the failure message go.
    static std::string start(const fs::path& path) {
        testing::internal::CaptureStderr();
        input_record_set_file(path.string().c_str());
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(RecordTest, held_button_becomes_one_cycle_entry) {
    fs::path path = dir / "rec.txt";
    EXPECT_EQ("[AUTO] Recording live input to " + path.string() + " (cycle anchored)\n", start(path));
    input_record_update(0);
    // The press is dated by the first update that sees it, not by the key event: it starts at 500,
    // ends at the update at 90000 and so lasts 89500 cycles. The updates at 70000 and 95000 see no
    // change and add nothing.
    key(true, SDL_SCANCODE_Z);
    update_effective_joypad_state();
    input_record_update(500);
    input_record_update(70000);
    key(false, SDL_SCANCODE_Z);
    input_record_update(90000);
    input_record_update(95000);
    close_input_record_file();
    EXPECT_EQ("c500:A:89500\n", read(path));
}

TEST_F(RecordTest, nothing_pressed_gives_an_empty_line) {
    fs::path path = dir / "rec.txt";
    start(path);
    for (uint64_t c = 0; c < 10; ++c) input_record_update(c * 1000);
    // Passing null ends the recording, as close_input_record_file does in the other tests.
    input_record_set_file(nullptr);
    EXPECT_EQ("\n", read(path));
}

TEST_F(RecordTest, script_presses_are_not_recorded_and_a_press_open_at_close_is_kept) {
    fs::path path = dir / "rec.txt";
    start(path);
    ASSERT_TRUE(install("C0:S:1000000").ok);
    // Makes the scripted S active before recording begins its updates. It covers both of them, so
    // an S in the file would mean the combined lines were recorded instead of the manual ones.
    ot_input_poll(nullptr, 0);  // cycle 0 without a context
    key(true, SDL_SCANCODE_UP);
    key(true, SDL_SCANCODE_RIGHT);
    key(true, SDL_SCANCODE_BACKSPACE);
    // Three keys first seen by the same update share one entry. The close ends it at the last
    // update, 30, which gives a duration of 20.
    input_record_update(10);
    input_record_update(30);
    close_input_record_file();
    EXPECT_EQ("c10:URT:20\n", read(path));
}

TEST_F(RecordTest, unwritable_path_says_so_and_leaves_recording_off) {
    // The parent directory is never created, so opening the file fails.
    fs::path path = dir / "missing" / "rec.txt";
    EXPECT_EQ("[AUTO] Failed to open input record file '" + path.string() + "': No such file or directory\n", start(path));
    input_record_update(0);
    close_input_record_file();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(RecordTest, a_new_recording_replaces_the_file_and_starts_without_a_comma) {
    fs::path first = dir / "one.txt";
    start(first);
    input_record_update(0);
    key(true, SDL_SCANCODE_X);
    input_record_update(5);
    key(false, SDL_SCANCODE_X);
    input_record_update(8);
    fs::path second = dir / "two.txt";
    // The first recording is still open here; starting another has to finish it, newline included.
    // The separator state must start over too, since a leading comma would make the second file an
    // invalid script.
    start(second);
    input_record_update(8);
    key(true, SDL_SCANCODE_X);
    input_record_update(9);
    key(false, SDL_SCANCODE_X);
    input_record_update(11);
    close_input_record_file();
    EXPECT_EQ("c5:B:3\n", read(first));
    EXPECT_EQ("c9:B:2\n", read(second));
}

TEST_F(RecordTest, replaying_a_recording_presses_the_same_lines_at_every_poll) {
    // Key changes between polls, as a player would make them.
    struct Change {
        uint64_t before_cycle;
        bool down;
        SDL_Scancode scancode;
    } changes[] = {
        {1200, true, SDL_SCANCODE_Z},     {71424, true, SDL_SCANCODE_RIGHT}, {71424, true, SDL_SCANCODE_UP},
        {140448, false, SDL_SCANCODE_Z},  {145448, false, SDL_SCANCODE_UP},  {200000, true, SDL_SCANCODE_RETURN},
        {200000, true, SDL_SCANCODE_A},   {250000, false, SDL_SCANCODE_RIGHT},
        {260000, false, SDL_SCANCODE_RETURN}, {260000, false, SDL_SCANCODE_A}, {300000, true, SDL_SCANCODE_S},
    };
    // Polls fall every 600 cycles from 0 to 319800, plus the exact cycle of each key change.
    std::vector<uint64_t> polls;
    for (uint64_t c = 0; c <= 320000; c += 600) polls.push_back(c);
    for (const Change& ch : changes) polls.push_back(ch.before_cycle);
    // Sorting comes first because unique drops only neighbouring duplicates. Cycle 1200 is both a
    // regular poll and a change, and polling it twice would also apply its key twice.
    std::sort(polls.begin(), polls.end());
    polls.erase(std::unique(polls.begin(), polls.end()), polls.end());

    fs::path path = dir / "rec.txt";
    start(path);
    std::vector<std::pair<uint8_t, uint8_t>> live;
    for (uint64_t cycle : polls) {
        for (const Change& ch : changes) {
            // All changes of one cycle go in before its update, so the recorder sees them
            // together.
            if (ch.before_cycle == cycle) key(ch.down, ch.scancode);
        }
        input_record_update(cycle);
        // Stores the manual lines, the same ones the recorder reads, as the expected result for
        // the replay.
        live.emplace_back(g_manual_joypad_dpad, g_manual_joypad_buttons);
    }
    close_input_record_file();  // S is still held here and is written up to the last poll
    set_default_input_bindings();
    // Lets go of the S key, so nothing from the live run is left on the lines.
    ot_input_reset_lines();

    std::string text = read(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    Outcome o = install(text.c_str());
    ASSERT_TRUE(o.ok) << text << o.err;
    // The last poll ends the held S, so only the polls before it are compared.
    for (size_t i = 0; i + 1 < polls.size(); ++i) {
        // S goes down at 300000 and the last poll is at 319800, so its entry lasts 19800 cycles
        // and is already over at 319800, where the live run still had it pressed.
        input_script_evaluate(nullptr, polls[i], 0);
        EXPECT_EQ(live[i].first, g_script_joypad_dpad) << "cycle " << polls[i] << " in " << text;
        EXPECT_EQ(live[i].second, g_script_joypad_buttons) << "cycle " << polls[i] << " in " << text;
    }
}

}  // namespace
