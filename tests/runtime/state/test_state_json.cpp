// The JSON state dump: exact text of a hand-filled context, arrays, reserved blocks, failures.
#include <gtest/gtest.h>
#include <filesystem>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/core/context.h"
#include "runtime/state/state_json.h"
#include "runtime/video/ppu.h"
#include "tests/support/test_cart.h"

namespace {

// Any failure of stat counts as absent, so a path whose parent directory is missing also gives
// false.
bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// "v0, v1, ..." for `count` bytes.
std::string list(const uint8_t* bytes, size_t count) {
    // The separator goes before each element except the first, so a count of 0 gives an empty
    // string and fits between brackets as "[]". std::to_string takes the byte as an integer, so 65
    // prints as "65" and not as a letter.
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? ", " : "") + std::to_string(bytes[i]);
    return out;
}

// Each test gets its own context and temporary directory. SetUp only forms the dump's path; the
// file first appears when a test writes it.
struct StateJsonTest : ::testing::Test {
    TestTempDir dir;
    OTContext* ctx = nullptr;
    std::string path;

    void SetUp() override {
        ctx = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(ctx, nullptr);
        ASSERT_NE(ctx->ppu, nullptr);
        path = dir.file("state.json");
        ctx->a = 0x12;
        ctx->f = 0x00;  // the stored byte is not what is printed
        // The printed "f" is put together from these four flags: Z in bit 7 and C in bit 4 give
        // 0x80 + 0x10 = 144, while the stored byte stays 0.
        ctx->f_z = 1;
        ctx->f_n = 0;
        ctx->f_h = 0;
        ctx->f_c = 1;
        ctx->b = 2;
        ctx->c = 3;
        ctx->d = 4;
        ctx->e = 5;
        ctx->h = 6;
        ctx->l = 7;
        ctx->sp = 0xCFFE;
        ctx->pc = 0x0150;
        // Larger than a signed 32-bit integer can hold, so a signed conversion would show as a
        // negative number. The total on the next line needs more than 32 bits.
        ctx->cycles = 4000000000u;
        ctx->total_cycles = 12345678901234ull;
        ctx->completed_frames = 99;
        ctx->ppu->ly = 144;
        ctx->ppu->mode = 1;
        ctx->rtc = OTRtcState{};
        ctx->rtc.s = 59;
        ctx->rtc.m = 58;
        ctx->rtc.h = 23;
        ctx->rtc.dl = 200;
        ctx->rtc.dh = 0x41;
        ctx->rtc.last_time = 4194303;
        ctx->rtc.active = 0;
        ctx->total_fallbacks = 17;
        // Values wrap at 256: index 85 holds 255 and index 86 holds 258 - 256 = 2.
        for (int i = 0; i < 127; ++i) ctx->hram[i] = (uint8_t)(i * 3);
        // The 4096-byte bank number times 16, plus a counter that runs from 0 to 6, so a byte
        // shows which bank it came from. Bank 1 starts at index 4096, where 16 + 4096 % 7 = 17.
        for (int i = 0; i < 0x8000; ++i) ctx->wram[i] = (uint8_t)(i / 4096 * 16 + i % 7);
    }
    void TearDown() override { ot_context_destroy(ctx); }

    std::string dump() {
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function.
        EXPECT_TRUE(ot_context_write_state_json(ctx, path.c_str()));
        return read_text(path);
    }
};

TEST_F(StateJsonTest, a_hand_filled_context_gives_the_exact_document) {
    // The comparison covers key order, spacing and the final newline. Numbers are decimal, so
    // 0xCFFE reads 53246, and the short high RAM array has 17 entries because FF80 to FF90 is
    // inclusive.
    std::string expected =
        "{\n  \"a\": 18,\n  \"f\": 144,\n  \"b\": 2,\n  \"c\": 3,\n  \"d\": 4,\n  \"e\": 5,\n  \"h\": 6,\n  \"l\": 7,\n"
        "  \"sp\": 53246,\n  \"pc\": 336,\n  \"cycles\": 4000000000,\n  \"total_cycles\": 12345678901234,\n"
        "  \"completed_frames\": 99,\n  \"ly\": 144,\n  \"ppu_mode\": 1,\n"
        "  \"rtc\": {\"seconds\": 59, \"minutes\": 58, \"hours\": 23, \"day_low\": 200, \"day_high\": 65, "
        "\"cycle_remainder\": 4194303, \"active\": false},\n"
        "  \"hram_ff80_ff90\": [0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48],\n"
        "  \"hram_ff80_fffe\": [" + list(ctx->hram, 127) + "],\n"
        "  \"wram_bank_0_c000_cfff\": [" + list(ctx->wram, 4096) + "],\n"
        "  \"wram_bank_1_d000_dfff\": [" + list(ctx->wram + 4096, 4096) + "],\n"
        "  \"eram_a000_a0ff\": [],\n"
        "  \"host_configuration\": {\"present\": false, \"applied\": false, \"enabled\": false, \"policy_id\": \"\", "
        "\"sha256\": \"\"},\n"
        "  \"semantic_transaction\": {\"sequence\": 0, \"outcome\": \"none\", \"dirty_ranges\": []},\n"
        "  \"dispatch_fallbacks\": 17\n}\n";
    EXPECT_EQ(dump(), expected);
}

TEST_F(StateJsonTest, work_ram_bank_1_is_printed_whichever_bank_is_mapped) {
    // Bank 5 would begin with 5 * 16 + 20480 % 7 = 85, so the 17 expected below can only come from
    // bank 1.
    ctx->wram_bank = 5;
    std::string text = dump();
    EXPECT_NE(text.find("\"wram_bank_1_d000_dfff\": [17, 18, 19, 20, 21, 22, 16, 17,"), std::string::npos);
}

TEST_F(StateJsonTest, the_cartridge_ram_array_lists_at_most_the_first_256_bytes) {
    struct Case {
        size_t size;
        size_t listed;
    };
    // One size above the limit, one below it and one exactly on it.
    for (const Case& c : {Case{512, 256}, Case{100, 100}, Case{256, 256}}) {
        SCOPED_TRACE(c.size);
        // The previous pass's buffer must go before the pointer is overwritten. free accepts null,
        // so a context without cartridge RAM works too.
        std::free(ctx->eram);
        ctx->eram = (uint8_t*)std::calloc(c.size, 1);
        ctx->eram_size = c.size;
        for (size_t i = 0; i < c.size; ++i) ctx->eram[i] = (uint8_t)(255 - i % 256);
        std::string text = dump();
        // The closing bracket is part of the search, so an array that runs on past the expected
        // count does not match.
        EXPECT_NE(text.find("\"eram_a000_a0ff\": [" + list(ctx->eram, c.listed) + "],\n"), std::string::npos);
    }
}

TEST_F(StateJsonTest, the_reserved_blocks_print_their_fields_escaped_and_bounded) {
    ctx->config.present = 1;
    ctx->config.applied = 1;
    ctx->config.enabled = 0;
    // A policy text that fills its whole field without a terminator, with characters JSON must escape.
    std::memset(ctx->config.policy_id, 'p', sizeof(ctx->config.policy_id));
    // Nine bytes leave out the literal's terminator, so the field still has no zero byte. The next
    // copy takes five bytes to include one.
    std::memcpy(ctx->config.policy_id, "a\"b\\c\nd\x01\xFF", 9);
    std::memcpy(ctx->config.sha256, "00ff", 5);
    ctx->semantic_transaction.sequence = 42;
    ctx->semantic_transaction.outcome = 3;
    // The count claims more than the sixteen entries filled below, and the expected text stops at
    // sixteen.
    ctx->semantic_transaction.range_count = 20;
    for (int i = 0; i < 16; ++i) ctx->semantic_transaction.dirty_ranges[i] = {(uint8_t)i, 1, (uint16_t)(0xC000 + i), 2};

    std::string text = dump();
    std::string policy = "a\\\"b\\\\c\\u000ad\\u0001\\u00ff" + std::string(sizeof(ctx->config.policy_id) - 9, 'p');
    EXPECT_NE(text.find("\"host_configuration\": {\"present\": true, \"applied\": true, \"enabled\": false, "
                        "\"policy_id\": \"" + policy + "\", \"sha256\": \"00ff\"},\n"),
              std::string::npos);
    std::string ranges;
    for (int i = 0; i < 16; ++i)
        ranges += (i ? ", " : "") + std::string("{\"space\": ") + std::to_string(i) + ", \"bank\": 1, \"address\": " +
                  std::to_string(0xC000 + i) + ", \"width\": 2}";
    EXPECT_NE(text.find("\"semantic_transaction\": {\"sequence\": 42, \"outcome\": \"validation_failed\", "
                        "\"dirty_ranges\": [" + ranges + "]},\n"),
              std::string::npos);
}

TEST_F(StateJsonTest, transaction_outcomes_have_their_names_and_unknown_ones_read_none) {
    // 5 lies just past the last named outcome and falls back to the same text as 0.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "none"}, {1, "committed"}, {2, "aborted"}, {3, "validation_failed"}, {4, "commit_failed"}, {5, "none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ctx->semantic_transaction.outcome = c.first;
        EXPECT_NE(dump().find(std::string("\"outcome\": \"") + c.second + "\""), std::string::npos);
    }
}

TEST_F(StateJsonTest, without_a_video_unit_line_and_mode_read_zero) {
    OTPpu* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    std::string text = dump();
    // The pointer goes back before TearDown destroys the context. SetUp stored 144 and 1 there, so
    // the zeros cannot be left-over values.
    ctx->ppu = ppu;
    EXPECT_NE(text.find("  \"ly\": 0,\n  \"ppu_mode\": 0,\n"), std::string::npos);
}

TEST_F(StateJsonTest, missing_inputs_or_an_unwritable_path_give_false_and_no_file) {
    EXPECT_FALSE(ot_context_write_state_json(nullptr, path.c_str()));
    EXPECT_FALSE(ot_context_write_state_json(ctx, nullptr));
    EXPECT_FALSE(ot_context_write_state_json(ctx, ""));
    EXPECT_FALSE(file_exists(path));
    std::string missing = dir.file("no/such/dir/state.json");
    EXPECT_FALSE(ot_context_write_state_json(ctx, missing.c_str()));
    EXPECT_FALSE(file_exists(missing));
}

TEST_F(StateJsonTest, a_document_that_cannot_be_written_whole_leaves_the_old_dump_and_no_staged_file) {
    // A file-size limit far below the document makes a write fail.
    std::string old = "{\"earlier\": true}\n";
    { std::ofstream(path) << old; }
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process; when ignored, the oversized write returns an error
    // instead.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit changes, so an unprivileged process can raise it again. The two work RAM
    // arrays alone take over 24000 characters.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    bool ok = ot_context_write_state_json(ctx, path.c_str(), &error);
    // The limit is lifted before the signal handler returns and before any expectation can print.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        (void)entry;
        files++;
    }
    // The one entry is the old dump; a staged file left beside it would make two.
    EXPECT_EQ(files, 1u);
}

TEST_F(StateJsonTest, a_path_that_is_no_regular_file_is_refused_and_left_in_place) {
    // Opening a pipe for writing normally blocks until a reader appears, so the refusal has to
    // come before such an open.
    std::string fifo = dir.file("pipe.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(ot_context_write_state_json(ctx, fifo.c_str(), &error));
    EXPECT_EQ(error, "not a regular file");
    struct stat st;
    // lstat looks at the path itself, so this shows the pipe was not replaced by a file or a link.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
