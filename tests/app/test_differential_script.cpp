// The differential runner's own input script: tokens, trimming and the joypad lines it drives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/differential.h"
#include "runtime/core/context.h"
#include "tests/support/test_cart.h"

namespace {

// Outcome of one parse, kept together so that a test can check the return value, the message text
// and the filled script separately.
struct Parsed {
    bool ok;
    std::string message;
    std::unique_ptr<OTDiffInputScript> script;
};

// Runs the parser on one script text. The message buffer is cleared first, so copying it into a
// string is well defined even when a successful parse writes nothing there.
Parsed parse(const std::string& text) {
    Parsed p;
    p.script = std::make_unique<OTDiffInputScript>();
    char message[OT_DIFF_MESSAGE_SIZE];
    std::memset(message, 0, sizeof message);
    p.ok = ot_diff_parse_input_script(text.c_str(), p.script.get(), message);
    p.message = message;
    return p;
}

// One token with the entry it must give. The line bytes are active low: R, L, U, D are bits 0 to 3
// of direction_lines, and A, B, T, S are bits 0 to 3 of button_lines. UR clears bits 2 and 0, so
// 0xFF becomes 0xFA.
struct ValidCase {
    const char* text;
    uint32_t kind;
    uint64_t start;
    uint64_t duration;
    uint8_t direction_lines;
    uint8_t button_lines;
};

// The kind letter may be in either case, and a start without one counts frames, while the button
// letters must be capitals.
TEST(DiffScriptTokens, valid_tokens_give_kind_start_duration_and_active_low_lines) {
    const ValidCase cases[] = {
        {"F0:A:5", OT_DIFF_INPUT_FRAMES, 0, 5, 0xFF, 0xFE},
        {"f3:B:1", OT_DIFF_INPUT_FRAMES, 3, 1, 0xFF, 0xFD},
        {"12:TS:2", OT_DIFF_INPUT_FRAMES, 12, 2, 0xFF, 0xF3},
        {"C100:UR:20", OT_DIFF_INPUT_CYCLES, 100, 20, 0xFA, 0xFF},
        {"c7:LD:1", OT_DIFF_INPUT_CYCLES, 7, 1, 0xF5, 0xFF},
        {"F1:UDLRABTS:4", OT_DIFF_INPUT_FRAMES, 1, 4, 0xF0, 0xF0},
        // Lower-case and unknown letters press nothing; an empty part is allowed.
        {"F2:udlrabts:3", OT_DIFF_INPUT_FRAMES, 2, 3, 0xFF, 0xFF},
        {"F2:x-A y:3", OT_DIFF_INPUT_FRAMES, 2, 3, 0xFF, 0xFE},
        {"F2::3", OT_DIFF_INPUT_FRAMES, 2, 3, 0xFF, 0xFF},
        // White space around the token and around each part.
        {"  \t 7 : T : 3 \n", OT_DIFF_INPUT_FRAMES, 7, 3, 0xFF, 0xFB},
        {"C 9:R: 1", OT_DIFF_INPUT_CYCLES, 9, 1, 0xFE, 0xFF},
        {"F18446744073709551615:A:18446744073709551615", OT_DIFF_INPUT_FRAMES, UINT64_MAX, UINT64_MAX, 0xFF, 0xFE},
        // Only the first 31 characters of the buttons part count.
        {"F0:------------------------------A:1", OT_DIFF_INPUT_FRAMES, 0, 1, 0xFF, 0xFE},
        {"F0:-------------------------------A:1", OT_DIFF_INPUT_FRAMES, 0, 1, 0xFF, 0xFF},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        ASSERT_TRUE(p.ok) << p.message;
        // Checked fatally because the expectations below read entries[0], which only holds this
        // case's result if exactly one entry was parsed.
        ASSERT_EQ(p.script->count, 1u);
        const OTDiffInputEntry& e = p.script->entries[0];
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.start, c.start);
        EXPECT_EQ(e.duration, c.duration);
        EXPECT_EQ(e.direction_lines, c.direction_lines);
        EXPECT_EQ(e.button_lines, c.button_lines);
    }
}

// One bad token fails the whole script, even after a valid one, as the last case shows.
// Surrounding white space is trimmed before quoting, and an error in a later part still quotes
// only the text before the first colon, so F0:A:5:7 reports F0.
TEST(DiffScriptTokens, invalid_tokens_fail_quoting_the_token_cut_at_its_first_colon) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"F0A5", "F0A5"},                  // no colon at all
        {"F0:A", "F0"},                    // no second colon
        {":A:5", ""},                      // nothing before the first colon
        {"  :A:5", ""},
        {"F:A:5", "F"},                    // nothing after the kind letter
        {"c:A:5", "c"},
        {"F0:A:", "F0"},                   // nothing after the second colon
        {"F0:A:  ", "F0"},
        {"F0x:A:5", "F0x"},                // letters after the start number
        {"X5:A:5", "X5"},                  // no leading digits
        {"F 5 6:A:5", "F 5 6"},
        {"F0:A:0", "F0"},                  // duration 0
        {"F0:A:5x", "F0"},                 // letters after the duration
        {"F0:A:5:7", "F0"},                // a third part
        {"F-1:A:5", "F-1"},                // signs are not numbers
        {"F+1:A:5", "F+1"},
        {"F0:A:-1", "F0"},
        {"F18446744073709551616:A:1", "F18446744073709551616"},  // one past 64 bits
        {"F0:A:99999999999999999999", "F0"},
        {"F0:A:1, \t ,F1:B:1", ""},        // a token of white space only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.message, std::string("invalid input script token: ") + c.quoted);
    }
}

// Empty stretches between commas are skipped, also at the start and end. This differs from a token
// holding only white space, which is an error.
TEST(DiffScriptTokens, runs_of_commas_are_one_separator_and_empty_text_has_no_entries) {
    Parsed p = parse(",,F0:A:1,,,C5:R:2,");
    ASSERT_TRUE(p.ok) << p.message;
    ASSERT_EQ(p.script->count, 2u);
    EXPECT_EQ(p.script->entries[0].button_lines, 0xFE);
    EXPECT_EQ(p.script->entries[1].kind, OT_DIFF_INPUT_CYCLES);
    EXPECT_EQ(p.script->entries[1].start, 5u);
    EXPECT_EQ(p.script->current_frame, 0u);

    Parsed none = parse(",,,");
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.script->count, 0u);
}

// The cut applies only to the message: the parser must still read the whole token, since what
// makes it invalid is the x after 100000 digits.
TEST(DiffScriptTokens, a_very_long_token_fails_with_a_message_cut_to_the_buffer) {
    std::string token(100000, '7');
    token += "x:A:1";
    Parsed p = parse(token);
    EXPECT_FALSE(p.ok);
    // The quoted text is far longer than the buffer, so the message fills it exactly, less one
    // byte for the terminator.
    ASSERT_EQ(p.message.size(), OT_DIFF_MESSAGE_SIZE - 1u);
    EXPECT_EQ(p.message.rfind("invalid input script token: 7777", 0), 0u);

    // An overlong buttons part is no error. Repeated letters clear the same bit again, so
    // thousands of A still give 0xFE.
    std::string long_buttons = "F0:" + std::string(5000, 'A') + ":1";
    Parsed b = parse(long_buttons);
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(b.script->entries[0].button_lines, 0xFE);
}

TEST(DiffScriptTokens, more_than_2048_entries_fail) {
    std::string text;
    // Each token ends in a comma, which adds no entry at the end of the full script and lets one
    // more token be appended below as number 2049.
    for (int i = 0; i < 2048; i++) text += "F" + std::to_string(i) + ":A:1,";
    Parsed full = parse(text);
    EXPECT_TRUE(full.ok) << full.message;
    EXPECT_EQ(full.script->count, 2048u);

    Parsed over = parse(text + "F9999:B:1");
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.message, "input script exceeds 2048 entries");
}

TEST(DiffTrim, removes_white_space_at_both_ends_in_place) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {"   ", ""}, {" \t\n\v\f\r", ""}, {"x", "x"}, {"  a b  ", "a b"}, {"\tF0:A:1\r\n", "F0:A:1"},
    };
    for (const auto& c : cases) {
        // Trimming takes a mutable pointer and works in place, so each literal is copied into a
        // writable buffer first.
        std::string buffer = c.in;
        // The result may point past the start of the buffer when leading white space is skipped,
        // so the returned pointer is what gets compared.
        char* kept = ot_diff_trim_ascii(&buffer[0]);
        EXPECT_STREQ(kept, c.out) << "from \"" << c.in << "\"";
        EXPECT_GE(kept, &buffer[0]);
    }
}

// ------------------------------------------------------------------------------------------------
// Applying a script to one machine

struct ApplyTest : ::testing::Test {
    OTContext* ctx = nullptr;
    OTDiffInputScript script{};
    // Lines after the last apply, with buttons in the high byte and directions in the low byte;
    // 0xFFFF means nothing is pressed. It carries over between calls, so a held button can be told
    // from a new press.
    uint16_t word = 0xFFFF;

    // Starts halted with no interrupt request pending in 0xFF0F, so both a raised joypad request
    // and the wake-up it causes can be seen.
    void SetUp() override {
        std::vector<uint8_t> image = build_test_cart(TestCart{});
        ctx = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        ctx->io[0x0F] = 0xE0;
        ctx->halted = 1;
    }
    void TearDown() override { ot_context_destroy(ctx); }
    void use(const char* text) {
        char message[OT_DIFF_MESSAGE_SIZE] = {0};
        ASSERT_TRUE(ot_diff_parse_input_script(text, &script, message)) << message;
    }
    // Bit 4 of the interrupt request register at 0xFF0F is the joypad request.
    bool joypad_requested() const { return (ctx->io[0x0F] & 0x10) != 0; }
};

TEST_F(ApplyTest, a_press_raises_the_interrupt_only_when_its_group_is_selected) {
    const struct {
        // A clear bit selects a group: 0x20 leaves bit 4 clear for directions, and 0x10 leaves bit
        // 5 clear for buttons.
        uint8_t select;  // 0xFF00 as the cartridge wrote it
        const char* script;
        bool interrupt;
    } cases[] = {
        {0x20, "F0:R:1", true},    // directions selected
        {0x10, "F0:R:1", false},   // buttons selected
        {0x10, "F0:A:1", true},
        {0x20, "F0:A:1", false},
        {0x30, "F0:UA:1", false},  // neither
        {0x00, "F0:S:1", true},    // both
        {0x00, "F0:r:1", false},   // lower case presses nothing
        {0x00, "F1:A:1", false},   // not yet active
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        SCOPED_TRACE(+c.select);
        ctx->io[0x00] = c.select;
        ctx->io[0x0F] = 0xE0;
        ctx->halted = 1;
        // Without this, a line pressed by the previous case would count as held and give no new
        // edge.
        word = 0xFFFF;
        // Every case parses into the same script, so parsing must replace the old entries: a
        // leftover F0:S:1 would press a line in the last case, which expects none.
        use(c.script);
        ot_diff_apply_input_state(&script, ctx, &word);
        EXPECT_EQ(joypad_requested(), c.interrupt);
        EXPECT_EQ(ctx->halted, c.interrupt ? 0 : 1);
    }
}

TEST_F(ApplyTest, lines_follow_frames_and_cycles_and_only_a_falling_line_interrupts) {
    // R is down in frames 1 and 2 and A only in frame 2, because an entry ends before start plus
    // duration. U depends on the cycle count alone.
    use("F1:R:2,F2:A:1,C1000:U:500");
    ctx->io[0x00] = 0x00;
    ot_diff_apply_input_state(&script, ctx, &word);
    EXPECT_EQ(word, 0xFFFF);
    EXPECT_EQ(ctx->last_joypad, 0xFF);

    script.current_frame = 1;
    ot_diff_apply_input_state(&script, ctx, &word);
    EXPECT_EQ(word, 0xFFFE);
    EXPECT_EQ(ctx->last_joypad, 0xFE);
    EXPECT_TRUE(joypad_requested());

    // Held: no new edge.
    ctx->io[0x0F] = 0xE0;
    ot_diff_apply_input_state(&script, ctx, &word);
    EXPECT_FALSE(joypad_requested());

    // Frame 2: Right still held and A added (its own edge); both groups AND into last_joypad.
    script.current_frame = 2;
    ot_diff_apply_input_state(&script, ctx, &word);
    EXPECT_EQ(word, 0xFEFE);
    EXPECT_EQ(ctx->last_joypad, 0xFE);
    // R and A share bit 0, so last_joypad stays 0xFE while the word goes from 0xFFFE to 0xFEFE.
    // The request therefore cannot depend on a change in last_joypad alone.
    EXPECT_TRUE(joypad_requested());

    // Frame 3: everything released; releasing raises nothing.
    ctx->io[0x0F] = 0xE0;
    script.current_frame = 3;
    ot_diff_apply_input_state(&script, ctx, &word);
    EXPECT_EQ(word, 0xFFFF);
    EXPECT_FALSE(joypad_requested());

    // Cycle entries use the machine's total cycles: [1000, 1500).
    const struct {
        uint64_t total;
        uint16_t word;
    } times[] = {{999, 0xFFFF}, {1000, 0xFFFB}, {1499, 0xFFFB}, {1500, 0xFFFF}};
    for (const auto& t : times) {
        // The frame stays at 3, where both frame entries are over, so only U can change the word:
        // bit 2 of the low byte gives 0xFFFB.
        ctx->total_cycles = t.total;
        ot_diff_apply_input_state(&script, ctx, &word);
        EXPECT_EQ(word, t.word) << t.total;
    }
}

// Start plus duration wraps in 64 bits to 18446744073709551613, below the current frame, so a
// plain comparison with the end would call the entry over. Counted from the start, only 1 frame
// has passed.
TEST_F(ApplyTest, an_entry_reaching_the_end_of_the_counter_range_stays_active) {
    use("F18446744073709551614:B:18446744073709551615");
    script.current_frame = UINT64_MAX;
    ot_diff_apply_input_state(&script, ctx, &word);
    EXPECT_EQ(word, 0xFDFF);
}

// With no machine to read a cycle count from, cycle entries are judged as at cycle 0, so C0:B:1 is
// active. D clears bit 3 of the low byte and B bit 1 of the high byte, giving 0xFDF7.
TEST_F(ApplyTest, without_a_context_only_the_word_is_stored) {
    use("F0:D:1,C0:B:1");
    ot_diff_apply_input_state(&script, nullptr, &word);
    EXPECT_EQ(word, 0xFDF7);
}

}  // namespace
