// The command line: argument vectors against the parsed options, the at-once echo lines, the
// failure lines, and the log file that takes both output streams.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/frame_dump.h"
#include "runtime/core/settings.h"
#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

namespace {

// Runs the option parser on argument vectors and checks the options it fills in, the text it
// prints on both streams and the run settings it changes. Most tests go through parse(), which
// builds an argv, captures the streams and returns a ParseOutcome whose text fields outlive the
// arguments. Table tests then compare that outcome with default options edited by the row. The log
// file tests launch the whole program instead and look at its exit code, its streams and the file
// it leaves. The run settings and the frame-dump lists are process-wide, so what one parse sets
// stays until something resets it.
struct ParseOutcome {
    bool ok;
    OTRunOptions options;
    std::string out;
    std::string err;
};

// Takes the arguments by value because it puts a program name in front and hands out writable
// pointers into the strings. The caller's table row stays unchanged, which matters where a test
// reads c.args again after the call.
ParseOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vesperline");
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not grow or change from here
    // until the text fields are copied. An empty argument works too: &a[0] then points at its
    // terminating null.
    for (std::string& a : args) argv.push_back(&a[0]);
    // Ends the vector with a null pointer as main's argv does. The count passed below is
    // args.size(), which leaves this extra entry out.
    argv.push_back(nullptr);
    // These three settings live outside OTRunOptions, so default options alone would not undo what
    // an earlier parse set.
    otrt_instruction_limit = 0;
    otrt_trace_enabled = 0;
    otrt_test_breakpoint_enabled = 0;
    ParseOutcome outcome;
    outcome.options = ot_default_run_options();
    // Capture starts just before the parse and ends just after it, so out and err hold only what
    // the parser printed. GoogleTest allows one capture per stream at a time, so both must be
    // collected before the next call to parse().
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome.ok = ot_parse_run_options(static_cast<int>(args.size()), argv.data(), &outcome.options);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    // Text options point into the argument vector; keep copies of the ones the table checks.
    static std::deque<std::string> kept;
    // Copies the text into the static deque and points the field at the copy, since args dies when
    // parse() returns. A deque leaves its existing elements in place when it grows at the end. A
    // vector could move them, and short strings stored inside the string object would leave
    // earlier pointers dangling. A null field stays null, so an absent option can still be told
    // from an empty one.
    auto keep = [](const char*& field) {
        if (field != nullptr) {
            kept.emplace_back(field);
            field = kept.back().c_str();
        }
    };
    // A text option that a test reads after parse() needs a line here, or its pointer refers to
    // freed argument memory.
    keep(outcome.options.rom_path);
    keep(outcome.options.model_name);
    keep(outcome.options.differential_state_path);
    keep(outcome.options.dump_state_path);
    keep(outcome.options.input_script);
    keep(outcome.options.save_dir);
    keep(outcome.options.data_mod_path);
    keep(outcome.options.load_state_path);
    keep(outcome.options.save_state_path);
    // Clears the limit again so that a row using --limit does not leave it in force for later
    // tests. For the same reason a test cannot read the parsed limit after parse() returns.
    otrt_instruction_limit = 0;
    return outcome;
}

std::string text(const char* value) { return value != nullptr ? value : "<none>"; }

// One row of the parse table. The expectation is a function that edits default options, so a row
// names only the fields its arguments should change and a stray change to another compared field
// fails the row. It is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct ParseCase {
    const char* behaviour;
    std::vector<std::string> args;
    void (*expect)(OTRunOptions* expected);
    const char* echo;      // standard output of the parse
    // The default lets rows that expect a silent standard error leave this last field out.
    const char* warnings = "";  // standard error of the parse
};

// The rows are independent of one another, because parse() starts from fresh default options each
// time. The expected text must match completely, including the newline after each line.
const ParseCase kParseCases[] = {
    {"defaults_without_options", {}, [](OTRunOptions*) {}, ""},
    {"rom_and_model_take_their_values", {"--rom", "game.ot", "--model", "mk2"},
     [](OTRunOptions* e) {
         e->rom_path = "game.ot";
         e->model_name = "mk2";
     },
     ""},
    {"value_option_last_is_ignored", {"--rom", "game.ot", "--limit-frames"},
     [](OTRunOptions* e) { e->rom_path = "game.ot"; }, "", "Option --limit-frames needs a value (ignored)\n"},
    {"model_last_stays_auto", {"--model"}, [](OTRunOptions*) {}, "", "Option --model needs a value (ignored)\n"},
    {"value_is_taken_whatever_it_looks_like", {"--rom", "--trace"},
     [](OTRunOptions* e) { e->rom_path = "--trace"; }, ""},
    {"later_value_replaces_earlier", {"--rom", "a.ot", "--limit-frames", "4", "--rom", "b.ot", "--limit-frames", "9"},
     [](OTRunOptions* e) {
         // The second value wins in the options, yet both limits are echoed: the line is printed
         // as the option is read, not once at the end.
         e->rom_path = "b.ot";
         e->frame_limit = 9;
     },
     "Frame limit: 4\nFrame limit: 9\n"},
    {"last_smooth_lcd_choice_wins_off", {"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"},
     [](OTRunOptions* e) { e->smooth_lcd_transitions = OT_SMOOTH_LCD_OFF; }, ""},
    {"last_smooth_lcd_choice_wins_on", {"--no-smooth-lcd-transitions", "--smooth-lcd-transitions"},
     [](OTRunOptions* e) { e->smooth_lcd_transitions = OT_SMOOTH_LCD_ON; }, ""},
    {"differential_with_count_consumes_it", {"--differential", "500", "--rom", "x.ot"},
     [](OTRunOptions* e) {
         // The 500 is taken as the step count and also marks the count as explicit. In the next
         // two rows no number follows --differential, so both step fields keep their defaults and
         // --rom is still read as an option.
         e->differential = true;
         e->differential_steps = 500;
         e->differential_steps_explicit = true;
         e->rom_path = "x.ot";
     },
     ""},
    {"differential_before_an_option_sets_only_the_flag", {"--differential", "--rom", "x.ot"},
     [](OTRunOptions* e) {
         e->differential = true;
         e->rom_path = "x.ot";
     },
     ""},
    {"differential_last_sets_only_the_flag", {"--differential"}, [](OTRunOptions* e) { e->differential = true; }, ""},
    {"lenient_numbers_stop_at_the_first_non_digit",
     {"--limit-frames", "12abc", "--interpreter-hotspot-limit", " +3x", "--log-slow-frames", "2.5ms",
      "--debug-audio-seconds", "seven", "--differential-log", "0"},
     [](OTRunOptions* e) {
         // Reading stops at the first character that does not fit: "12abc" gives 12, " +3x" gives
         // 3 after a leading blank and a plus sign, and "2.5ms" gives 2.5. "seven" has no digits
         // and gives 0, without a warning or a failure. The clock override is stricter and refuses
         // trailing letters.
         e->frame_limit = 12;
         e->interpreter_hotspot_limit = 3;
         e->log_slow_frames_ms = 2.5;
         e->debug_audio_seconds = 0;
         e->differential_log_interval = 0;
     },
     "Frame limit: 12\n"},
    {"a_frame_limit_without_digits_is_no_limit", {"--limit-frames", "abc"}, [](OTRunOptions*) {},
     "Frame limit: 0\n"},
    {"unknown_words_and_misspelt_options_are_ignored", {"stray", "--Rom", "a.ot", "--rom=b.ot", "--headles"},
     [](OTRunOptions*) {}, "",
     "Unknown argument stray (ignored; the cartridge is named with --rom)\n"
     "Unknown option --Rom (ignored, with the value a.ot after it)\n"
     "Unknown option --rom=b.ot (ignored)\n"
     "Unknown option --headles (ignored)\n"},
    // The typo of a limit: the run goes on without one, and the line says why.
    {"a_misspelt_option_is_named_with_its_value_and_the_next_option_still_acts",
     {"--limit-frame", "60", "--headless", "-x", "--limit-frames", "2", "-", "after"},
     [](OTRunOptions* e) {
         // "-x" is followed by another option, so its warning names no value, while
         // "--limit-frame" takes the 60 along. A lone "-" is reported as an argument, not as an
         // option.
         e->headless = true;
         e->frame_limit = 2;
     },
     "Frame limit: 2\n",
     "Unknown option --limit-frame (ignored, with the value 60 after it)\n"
     "Unknown option -x (ignored)\n"
     "Unknown argument - (ignored; the cartridge is named with --rom)\n"
     "Unknown argument after (ignored; the cartridge is named with --rom)\n"},
    // A known option's value is never taken for an unknown option, whatever it looks like.
    {"a_value_that_looks_like_an_option_is_no_unknown_option", {"--rom", "--romfile", "--model", "-mk2"},
     [](OTRunOptions* e) {
         // Both words start with a dash but stand where a value is due, so they are stored as they
         // are and no warning is printed.
         e->rom_path = "--romfile";
         e->model_name = "-mk2";
     },
     ""},
    {"log_file_is_skipped_with_its_value", {"--log-file", "--rom", "--headless"},
     [](OTRunOptions* e) { e->headless = true; }, ""},
    {"file_options_and_clock_override",
     {"--dump-state", "d.json", "--rtc-unix-time", "1700000000", "--ignore-rtc-persistence", "--native-presentation",
      "native"},
     [](OTRunOptions* e) {
         // One --rtc-unix-time sets two fields, the flag and the time, so a time of 0 can be told
         // from no override.
         e->dump_state_path = "d.json";
         e->rtc_override_enabled = true;
         e->rtc_override_unix_time = 1700000000;
         e->ignore_rtc_persistence = true;
         e->native_presentation = true;
     },
     ""},
    {"mode_flags",
     {"--benchmark", "--headless", "--no-audio", "--serial-stdout", "--stop-on-serial-verdict", "--scalar-timer",
      "--eager-audio", "--debug-performance", "--estimate-visibility-regions"},
     [](OTRunOptions* e) {
         // --estimate-visibility-regions is among the arguments but has no field here: the row
         // shows that it is accepted without a warning and changes none of the compared options.
         e->benchmark = e->headless = e->no_audio = e->serial_stdout = e->stop_on_serial_verdict = true;
         e->scalar_timer = e->eager_audio = e->debug_performance = true;
     },
     ""},
    {"differential_settings",
     {"--differential-frames", "5", "--differential-state", "s.state", "--differential-no-memory",
      "--differential-log-fallbacks", "--differential-fail-on-fallback", "--differential-inject-mismatch", "77"},
     [](OTRunOptions* e) {
         // None of these options turns on differential itself, which is expected to keep its
         // default. --differential-no-memory is the one that sets its field to false.
         e->differential_frames = 5;
         e->differential_state_path = "s.state";
         e->differential_compare_memory = false;
         e->differential_log_fallbacks = e->differential_fail_on_fallback = true;
         e->differential_inject_mismatch = 77;
     },
     ""},
    {"file_paths_and_report_flags",
     {"--data-mod", "m.dmod", "--load-state-file", "in.state", "--save-state-file", "out.state", "--log-slow-vsync",
      "0.25", "--log-frame-fallbacks", "--log-lcd-transitions", "--report-interpreter-hotspots",
      "--report-performance-counters", "--audio-stats", "--debug-audio", "--debug-audio-trace"},
     [](OTRunOptions* e) {
         e->data_mod_path = "m.dmod";
         e->load_state_path = "in.state";
         e->save_state_path = "out.state";
         e->log_slow_vsync_ms = 0.25;
         e->log_frame_fallbacks = e->log_lcd_transitions = e->report_interpreter_hotspots = true;
         e->report_performance_counters = e->audio_stats = e->debug_audio = e->debug_audio_trace = true;
     },
     ""},
    {"input_script_text_is_kept", {"--input", "10:A:2,30:S:1"},
     [](OTRunOptions* e) { e->input_script = "10:A:2,30:S:1"; }, "[AUTO] Installed 2 input entries\n"},
};

// Compares field by field, with the expected options first. The checks are non-fatal, so one run
// reports all the fields that differ. A field added to OTRunOptions goes unchecked until it gets a
// line here.
void expect_same_options(const OTRunOptions& e, const OTRunOptions& a) {
    EXPECT_EQ(text(e.rom_path), text(a.rom_path));
    EXPECT_EQ(text(e.model_name), text(a.model_name));
    EXPECT_EQ(text(e.dump_state_path), text(a.dump_state_path));
    EXPECT_EQ(text(e.differential_state_path), text(a.differential_state_path));
    EXPECT_EQ(text(e.input_script), text(a.input_script));
    EXPECT_EQ(text(e.save_dir), text(a.save_dir));
    EXPECT_EQ(text(e.data_mod_path), text(a.data_mod_path));
    EXPECT_EQ(text(e.load_state_path), text(a.load_state_path));
    EXPECT_EQ(text(e.save_state_path), text(a.save_state_path));
    EXPECT_EQ(e.rtc_override_enabled, a.rtc_override_enabled);
    EXPECT_EQ(e.rtc_override_unix_time, a.rtc_override_unix_time);
    EXPECT_EQ(e.ignore_rtc_persistence, a.ignore_rtc_persistence);
    EXPECT_EQ(e.native_presentation, a.native_presentation);
    EXPECT_EQ(e.benchmark, a.benchmark);
    EXPECT_EQ(e.headless, a.headless);
    EXPECT_EQ(e.frame_limit, a.frame_limit);
    EXPECT_EQ(e.serial_stdout, a.serial_stdout);
    EXPECT_EQ(e.stop_on_serial_verdict, a.stop_on_serial_verdict);
    EXPECT_EQ(e.smooth_lcd_transitions, a.smooth_lcd_transitions);
    // This compares doubles exactly, which works because the table uses values such as 2.5 and
    // 0.25 that binary floating point holds without rounding.
    EXPECT_EQ(e.log_slow_frames_ms, a.log_slow_frames_ms);
    EXPECT_EQ(e.log_slow_vsync_ms, a.log_slow_vsync_ms);
    EXPECT_EQ(e.log_frame_fallbacks, a.log_frame_fallbacks);
    EXPECT_EQ(e.log_lcd_transitions, a.log_lcd_transitions);
    EXPECT_EQ(e.report_interpreter_hotspots, a.report_interpreter_hotspots);
    EXPECT_EQ(e.report_performance_counters, a.report_performance_counters);
    EXPECT_EQ(e.audio_stats, a.audio_stats);
    EXPECT_EQ(e.debug_audio, a.debug_audio);
    EXPECT_EQ(e.debug_audio_trace, a.debug_audio_trace);
    EXPECT_EQ(e.interpreter_hotspot_limit, a.interpreter_hotspot_limit);
    EXPECT_EQ(e.debug_performance, a.debug_performance);
    EXPECT_EQ(e.scalar_timer, a.scalar_timer);
    EXPECT_EQ(e.eager_audio, a.eager_audio);
    EXPECT_EQ(e.no_audio, a.no_audio);
    EXPECT_EQ(e.debug_audio_seconds, a.debug_audio_seconds);
    EXPECT_EQ(e.differential, a.differential);
    EXPECT_EQ(e.differential_steps, a.differential_steps);
    EXPECT_EQ(e.differential_steps_explicit, a.differential_steps_explicit);
    EXPECT_EQ(e.differential_frames, a.differential_frames);
    EXPECT_EQ(e.differential_log_interval, a.differential_log_interval);
    EXPECT_EQ(e.differential_compare_memory, a.differential_compare_memory);
    EXPECT_EQ(e.differential_log_fallbacks, a.differential_log_fallbacks);
    EXPECT_EQ(e.differential_fail_on_fallback, a.differential_fail_on_fallback);
    EXPECT_EQ(e.differential_inject_mismatch, a.differential_inject_mismatch);
}

// Both sides start from ot_default_run_options(), so this test checks what the arguments change
// and does not pin the default values themselves.
TEST(Options, argument_vectors_give_the_parsed_options) {
    for (const ParseCase& c : kParseCases) {
        // The trace puts the row's name into a failure message, since the rows share the same
        // check lines.
        SCOPED_TRACE(c.behaviour);
        ParseOutcome outcome = parse(c.args);
        EXPECT_TRUE(outcome.ok);
        OTRunOptions expected = ot_default_run_options();
        c.expect(&expected);
        expect_same_options(expected, outcome.options);
        EXPECT_EQ(c.echo, outcome.out);
        EXPECT_EQ(c.warnings, outcome.err);
    }
}

// A cartridge named without --rom would start nothing, or another cartridge, without a word: the
// word is named and the options around it still act.
TEST(Options, a_bare_word_is_named_in_a_warning_and_the_options_around_it_act) {
    // Builds the full warning line for one word, so that rows with several bare words can join the
    // lines in the order of the arguments.
    auto named = [](const std::string& word) {
        return "Unknown argument " + word + " (ignored; the cartridge is named with --rom)\n";
    };
    struct Case {
        const char* behaviour;
        std::vector<std::string> args;
        std::string warnings;
        const char* rom;
        bool headless;
    } cases[] = {
        {"at_the_start", {"game.ot", "--headless"}, named("game.ot"), "<none>", true},
        {"after_a_flag", {"--headless", "game.ot", "--rom", "x.ot"}, named("game.ot"), "x.ot", true},
        {"between_options", {"--rom", "x.ot", "extra", "--headless"}, named("extra"), "x.ot", true},
        {"each_of_several", {"a.ot", "b.ot"}, named("a.ot") + named("b.ot"), "<none>", false},
        {"after_the_differential_count", {"--differential", "500", "game.ot"}, named("game.ot"), "<none>", false},
        {"a_log_file_is_no_bare_word", {"--log-file", "run.log", "--headless", "game.ot"}, named("game.ot"),
         "<none>", true},
        // The log scan takes the word after every "--log-file", even one read as the cartridge.
        {"a_log_file_read_as_another_value_is_no_bare_word", {"--rom", "--log-file", "run.log", "game.ot"},
         named("game.ot"), "--log-file", false},
        {"an_option_value_is_no_bare_word", {"--save-state-file", "out.state", "--rom", "game.ot"}, "", "game.ot",
         false},
        {"the_word_after_an_unknown_option_is_its_value", {"--Rom", "a.ot", "b.ot"},
         "Unknown option --Rom (ignored, with the value a.ot after it)\n" + named("b.ot"), "<none>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ParseOutcome outcome = parse(c.args);
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(c.warnings, outcome.err);
        // None of these rows uses an option that echoes, so standard output must stay empty and
        // the warnings must go to standard error alone.
        EXPECT_EQ("", outcome.out);
        EXPECT_EQ(c.rom, text(outcome.options.rom_path));
        EXPECT_EQ(c.headless, outcome.options.headless);
    }
}

// The frame-dump lists hold 100 numbers: a tester who asks for more is told how many get no file.
TEST(Options, frame_numbers_past_a_dump_list_cap_are_counted_in_one_line) {
    // Writes the numbers from 1 to count with the separator after each one, the last included:
    // three numbers with "," give "1,2,3,".
    auto numbers = [](int count, const char* separator) {
        std::string list;
        for (int i = 1; i <= count; ++i) list += std::to_string(i) + separator;
        return list;
    };
    // The ignored count is the list length minus 100: 150 numbers leave 50 over and 101 leave 1.
    // The ",," separator and the trailing one show that empty entries are not counted, and exactly
    // 100 numbers give no warning.
    struct Case {
        const char* option;
        std::string list;
        std::string warnings;
    } cases[] = {
        {"--dump-frames", numbers(150, ","),
         "Option --dump-frames keeps the first 100 frame numbers (50 more ignored)\n"},
        {"--dump-present-frames", numbers(101, ",,"),
         "Option --dump-present-frames keeps the first 100 frame numbers (1 more ignored)\n"},
        {"--dump-frames", numbers(100, ","), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warnings);
        // --headless comes after the list to show that a list over the cap does not end the parse.
        ParseOutcome outcome = parse({c.option, c.list, "--headless"});
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(c.warnings, outcome.err);
        EXPECT_TRUE(outcome.options.headless);
    }
    // An empty list empties it again, without a word.
    ParseOutcome emptied = parse({"--dump-frames", "", "--dump-present-frames", ""});
    EXPECT_TRUE(emptied.ok);
    EXPECT_EQ("", emptied.err);
    // The dump lists are global and parse() does not reset them, so they still hold numbers from
    // the loop above when the empty lists are parsed. The zero counts therefore show that an empty
    // value clears a list, and they leave nothing behind for later tests.
    EXPECT_EQ(0, g_dump_count);
    EXPECT_EQ(0, g_dump_present_count);
}

// Calls the parser directly because parse() clears the instruction limit before it returns, and
// that limit is one of the results checked here.
TEST(Options, at_once_options_set_the_run_settings_and_echo_in_order) {
    std::vector<std::string> args = {"vesperline", "--limit", "5000x", "--trace", "--stop-on-test-breakpoint",
                                     "--limit-frames", "3"};
    std::vector<char*> argv;
    // No null pointer is added to this vector, so argv.size() is the argument count. In parse()
    // the vector is one entry longer than the count.
    for (std::string& a : args) argv.push_back(&a[0]);
    OTRunOptions options = ot_default_run_options();
    otrt_instruction_limit = 0;
    otrt_trace_enabled = 0;
    otrt_test_breakpoint_enabled = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ot_parse_run_options(static_cast<int>(argv.size()), argv.data(), &options));
    // The echoes follow the order of the arguments. --stop-on-test-breakpoint prints nothing, so
    // its effect shows only in the setting checked below.
    EXPECT_EQ("Instruction limit: 5000\nTrace enabled\nFrame limit: 3\n", testing::internal::GetCapturedStdout());
    // "5000x" gives 5000, the same lenient reading as for the frame limit.
    EXPECT_EQ(5000u, otrt_instruction_limit);
    EXPECT_EQ(1, otrt_trace_enabled);
    EXPECT_EQ(1, otrt_test_breakpoint_enabled);
    // Puts the process-wide settings back so that later tests do not run with a limit, the trace
    // or the breakpoint switched on.
    otrt_instruction_limit = 0;
    otrt_trace_enabled = 0;
    otrt_test_breakpoint_enabled = 0;
}

// One row of the failure table. An err that begins with a colon is only the end of the message,
// and the test puts the fixed prefix and the path in front of it.
struct FailureCase {
    const char* behaviour;
    std::vector<std::string> args;
    const char* out;  // what acted before the failure
    const char* err;
};

// The first row shows the stop: --trace comes before the bad clock value and is echoed, while
// --limit 9 comes after it and leaves no echo.
TEST(Options, failures_print_one_line_and_stop_the_parse_where_they_occur) {
    TestTempDir dir;
    // An existing path that is not a directory gives a different reason from a missing one, so the
    // two rows need separate paths.
    std::string regular_file = dir.write_file("not-a-dir", {1, 2, 3});
    // The table is local because two of its rows hold paths that exist only once the temporary
    // directory has been made.
    const FailureCase cases[] = {
        {"clock_override_with_trailing_letter", {"--trace", "--rtc-unix-time", "12x", "--limit", "9"},
         "Trace enabled\n", "Invalid RTC Unix time: 12x\n"},
        {"empty_clock_override", {"--rtc-unix-time", ""}, "", "Invalid RTC Unix time: \n"},
        {"presentation_matches_case_sensitively", {"--native-presentation", "Native"}, "",
         "Unknown native presentation 'Native' (expected native or original)\n"},
        {"save_dir_that_does_not_exist", {"--save-dir", dir.file("missing")}, "",
         ": No such file or directory\n"},
        {"save_dir_naming_a_file", {"--limit-frames", "2", "--save-dir", regular_file}, "Frame limit: 2\n",
         ": Not a directory\n"},
        // An empty value is no directory, not the absence of --save-dir.
        {"an_empty_save_dir", {"--save-dir", ""}, "",
         "Invalid save directory: \"\": an empty path names no directory\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ParseOutcome outcome = parse(c.args);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(c.out, outcome.out);
        // Save-directory rows give the reason after the path.
        std::string expected_err = c.err[0] != ':' ? c.err : "Invalid save directory: " + c.args.back() + c.err;
        EXPECT_EQ(expected_err, outcome.err);
    }
}

// The two commas in a row leave an empty entry, which a script does not allow, although the
// frame-dump lists skip such entries.
TEST(Options, refused_input_script_ends_the_parse) {
    ParseOutcome outcome = parse({"--input", "10:A:2,,30:S:1", "--limit-frames", "4"});
    EXPECT_FALSE(outcome.ok);
    // The "Installed" echo must not appear for a refused script.
    EXPECT_EQ("", outcome.out);
    const std::string line = "Invalid input script\n";
    // Guards the subtraction below: with a shorter text the start position would wrap around and
    // substr would throw.
    ASSERT_GE(outcome.err.size(), line.size());
    // Only the last line is pinned, so more detail may be printed ahead of it without breaking the
    // test.
    EXPECT_EQ(line, outcome.err.substr(outcome.err.size() - line.size())) << outcome.err;
    // The limit of 4 comes after the bad script, so a limit still at 0 shows that the parse did
    // not go on.
    EXPECT_EQ(0u, outcome.options.frame_limit);
}

TEST(Options, save_dir_that_exists_is_accepted) {
    TestTempDir dir;
    ParseOutcome outcome = parse({"--save-dir", dir.path});
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ("", outcome.err);
    // The path is kept just as it was given.
    EXPECT_EQ(dir.path, text(outcome.options.save_dir));
}

// Uses a separate program run because the redirection takes over the standard streams of the
// process, and the test needs its own for reporting.
TEST(Options, log_file_takes_both_streams_in_the_order_written) {
    TestTempDir dir;
    ProgramLaunch launch;
    // The log names in the arguments are relative, so the working directory decides where the file
    // appears and where the test looks for it.
    launch.working_dir = dir.path;
    // The first log path is replaced by the second; the run fails at the clock override after
    // two standard-output echoes, so four lines from both streams land in the file.
    launch.args = {"--log-file", "first.log", "--trace", "--limit", "7", "--log-file", "run.log",
                   "--rtc-unix-time", "soon"};
    ProgramRun run = run_program(launch);
    EXPECT_EQ(1, run.exit_code);
    // Both streams of the program must be empty, since even the failure line belongs in the log
    // once the output is redirected.
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
    // Comparing the whole file checks the order across the two streams as well as the text. The
    // [LOG] line comes first although --trace precedes the second --log-file, so the redirection
    // happens before the options are parsed.
    EXPECT_EQ(
        "[LOG] Redirecting runtime output to run.log\n"
        "Trace enabled\n"
        "Instruction limit: 7\n"
        "Invalid RTC Unix time: soon\n",
        read_text(dir.file("run.log")));
    // The stream is not good when the file cannot be opened. This shows that the replaced log path
    // was never created, not merely left empty.
    EXPECT_FALSE(std::ifstream(dir.file("first.log")).good());
}

TEST(Options, log_file_that_cannot_be_opened_is_reported_on_standard_error) {
    TestTempDir dir;
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    // The parent directory does not exist, so the log cannot be created.
    launch.args = {"--log-file", dir.file("no-such-dir/run.log"), "--rom", "x.ot"};
    ProgramRun run = run_program(launch);
    EXPECT_EQ(1, run.exit_code);
    // The match is exact, so no line about the cartridge may follow: the run ends at the log
    // failure before x.ot matters.
    EXPECT_EQ("Failed to open log file '" + dir.file("no-such-dir/run.log") +
                  "' for stdout redirection: No such file or directory\n",
              run.err);
}

TEST(Options, empty_log_file_value_means_no_redirection) {
    TestTempDir dir;
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    // The bad clock value ends the run early, so the test needs no cartridge and still gets one
    // line on each stream.
    launch.args = {"--log-file", "", "--trace", "--rtc-unix-time", "x"};
    ProgramRun run = run_program(launch);
    EXPECT_EQ(1, run.exit_code);
    // No [LOG] line comes before the echo, and the two streams stay apart.
    EXPECT_EQ("Trace enabled\n", run.out);
    EXPECT_EQ("Invalid RTC Unix time: x\n", run.err);
}

}  // namespace

namespace {

// The log scan looks at every argument on its own, so a "--log-file" that the option parser
// reads as another option's value still redirects the output.
TEST(Options, log_file_scan_also_finds_a_log_option_taken_as_a_value) {
    TestTempDir dir;
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    // The same word serves twice: the parser stores "--log-file" as the cartridge path, while the
    // log scan takes run.log as its file.
    launch.args = {"--rom", "--log-file", "run.log"};
    ProgramRun run = run_program(launch);
    // The exit code comes from the cartridge that cannot be opened, since the working directory
    // holds no file called "--log-file".
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
    // Binary mode keeps the bytes as written, with no newline translation.
    std::ifstream in(dir.file("run.log"), std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    // The log has no warning about run.log as an unknown argument, because the parser leaves the
    // word after a "--log-file" to the log scan.
    EXPECT_EQ("[LOG] Redirecting runtime output to run.log\nFailed to open ROM file: --log-file: No such file or directory\n", log.str());
}

}  // namespace
