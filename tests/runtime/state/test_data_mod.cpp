// Data modifications: verification of the file against the image, and what the bus then reads.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/state/data_mod.h"
#include "tests/support/test_cart.h"

namespace {

// Builds data-modification files byte by byte, loads them against a synthetic cartridge, and
// checks the status codes, the bytes the bus returns and how the dispatcher runs replaced code.
// The entries below become a file through mod_file; the fixture's load writes it to a temporary
// directory and passes the path to the loader. An entry's source bytes have to equal the image at
// that offset, so entry() slices them from the fixture's image, which must be the one the context
// was started with.
struct ModEntry {
    uint32_t offset;
    std::vector<uint8_t> source;
    std::vector<uint8_t> replacement;
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The header takes 92 bytes: 8 of magic, 4 of version, 4 of header size, 8 of image size, 32 of
// digest, 32 of filler and 4 of entry count, with numbers low byte first. One length, taken from
// source, serves both byte runs of an entry, so the two must be equally long. A count of -1 writes
// the real number of entries.
std::vector<uint8_t> mod_file(const std::vector<uint8_t>& image, const std::vector<ModEntry>& entries,
                              uint32_t version = 1, int64_t count = -1) {
    std::vector<uint8_t> out = {'O', 'T', 'D', 'M', 'O', 'D', '1', 0};
    put32(out, version);
    put32(out, 92);
    uint64_t size = image.size();
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(size >> (8 * i)));
    uint8_t digest[32];
    otrt_sha256(image.data(), image.size(), digest);
    out.insert(out.end(), digest, digest + 32);
    out.insert(out.end(), 32, 0xEE);
    put32(out, count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const ModEntry& e : entries) {
        put32(out, e.offset);
        put32(out, uint32_t(e.source.size()));
        out.insert(out.end(), e.source.begin(), e.source.end());
        out.insert(out.end(), e.replacement.begin(), e.replacement.end());
    }
    return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& image, uint32_t offset, uint32_t n) {
    return std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + n);
}

struct DataMod : ::testing::Test {
    OTContext* ctx = nullptr;
    std::vector<uint8_t> image;
    TestTempDir dir;
    void SetUp() override {
        TestCart cart;
        cart.size = 0x8000;
        // Bank 1 holds the byte i at 0x4000 + i, so an expected value can be read off its address:
        // 0x4010 holds 0x10.
        for (int i = 0; i < 0x100; ++i) cart.blocks.push_back({1, uint16_t(0x4000 + i), {uint8_t(i)}});
        image = build_test_cart(cart);
        ctx = ot_context_create(nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
    }
    void TearDown() override { ot_context_destroy(ctx); }
    uint32_t load(const std::vector<uint8_t>& file) {
        return otrt_data_mod_load_file(ctx, dir.write_file("mod.bin", file).c_str());
    }
    ModEntry entry(uint32_t offset, uint32_t n, uint8_t fill = 0xA5) {
        return ModEntry{offset, slice(image, offset, n), std::vector<uint8_t>(n, fill)};
    }
};

}  // namespace

TEST_F(DataMod, status_of_each_malformed_file) {
    std::vector<uint8_t> good = mod_file(image, {entry(0x4010, 4)});
    std::vector<uint8_t> wrong_source = mod_file(image, {ModEntry{0x4010, {9, 9}, {1, 1}}});
    std::vector<uint8_t> other_image = image;
    // 0x7000 lies outside the entry, so the source bytes still match and the digest alone differs:
    // status 5 instead of 6.
    other_image[0x7000] ^= 1;
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] = 'X';
    std::vector<uint8_t> bad_header_size = good;
    // Byte 12 is the low byte of the header size, after 8 bytes of magic and 4 of version.
    bad_header_size[12] = 91;
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);

    // The range cases sit on both sides of a limit: 0x7FFC + 4 ends exactly at 0x8000, 0x7FFD + 4
    // at 0x8001. A range may start at 0x4014, where the one before it ends, but not at 0x4013.
    struct Case { const char* name; std::vector<uint8_t> file; uint32_t status; } cases[] = {
        {"good", good, 0},
        {"entry count 0", mod_file(image, {}, 1, 0), 3},
        {"entry count 4097", mod_file(image, {entry(0x4010, 1)}, 1, 4097), 3},
        {"version 2", mod_file(image, {entry(0x4010, 4)}, 2), 4},
        {"other image", mod_file(other_image, {entry(0x4010, 4)}), 5},
        {"range at end of image", mod_file(image, {entry(0x8000 - 4, 4)}), 0},
        {"range past end of image", mod_file(image, {ModEntry{0x8000 - 3, {0, 0, 0, 0}, {0, 0, 0, 0}}}), 3},
        {"adjacent ranges", mod_file(image, {entry(0x4010, 4), entry(0x4014, 4)}), 0},
        {"overlapping ranges", mod_file(image, {entry(0x4010, 4), entry(0x4013, 4)}), 3},
        {"descending ranges", mod_file(image, {entry(0x4020, 4), entry(0x4010, 4)}), 3},
        {"source mismatch", wrong_source, 6},
        {"trailing byte", trailing, 3},
        {"bad magic", bad_magic, 3},
        {"bad header size", bad_header_size, 3},
        {"truncated", truncated, 3},
        {"empty", {}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.file), c.status) << c.name;
        // A refused file must also drop what an earlier load installed: "entry count 0" runs right
        // after "good" on the same context.
        EXPECT_EQ(otrt_data_mod_entry_count(ctx) != 0, c.status == 0) << c.name;
    }
    EXPECT_EQ(otrt_data_mod_load_file(ctx, dir.file("missing").c_str()), 2u);
    EXPECT_EQ(otrt_data_mod_load_file(ctx, ""), 1u);
    EXPECT_STREQ(otrt_data_mod_status_string(6), "source byte mismatch");
    EXPECT_STREQ(otrt_data_mod_status_string(99), "unknown");
}

TEST_F(DataMod, ranges_summing_to_exactly_one_mebibyte_are_accepted) {
    TestCart cart;
    cart.size = 0x200000;
    image = build_test_cart(cart);
    // The context has to be started again because entry() now slices from the new image. 0x80000
    // twice makes 0x100000; one byte more stays inside the image and in order, so the total alone
    // causes status 3.
    ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
    EXPECT_EQ(load(mod_file(image, {entry(0x1000, 0x80000), entry(0x90000, 0x80000)})), 0u);
    EXPECT_EQ(load(mod_file(image, {entry(0x1000, 0x80000), entry(0x90000, 0x80001)})), 3u);
}

TEST_F(DataMod, the_bus_reads_replacements_inside_a_range_and_the_image_around_it) {
    ASSERT_EQ(load(mod_file(image, {entry(0x4010, 2, 0xC3)})), 0u);
    // With bank 1 selected, bus address 0x4010 is also image offset 0x4010.
    ctx->rom_bank_lower = 1;
    EXPECT_EQ(ot_read8(ctx, 0x400F), 0x0F);
    EXPECT_EQ(ot_read8(ctx, 0x4010), 0xC3);
    EXPECT_EQ(ot_read8(ctx, 0x4011), 0xC3);
    EXPECT_EQ(ot_read8(ctx, 0x4012), 0x12);
    EXPECT_EQ(otrt_data_mod_read_rom(ctx, 0x4010, true), 0x10);
    EXPECT_EQ(otrt_data_mod_read_rom(ctx, image.size(), false), 0xFF);
}

TEST_F(DataMod, the_dispatcher_interprets_replaced_code_in_the_bank_mapped_under_it) {
    // 01:4010-4012 become INC A ; JR -2 (the image holds STOP there).
    ASSERT_EQ(load(mod_file(image, {ModEntry{0x4010, slice(image, 0x4010, 3), {0x3C, 0x18, 0xFE}}})), 0u);
    // A loaded modification leaves no page to read the bank off: the controller answers.
    EXPECT_EQ(ctx->rom_page[1], nullptr);
    // The addresses take in both ends of the fixed area, two places in the switchable one, and
    // work RAM.
    for (uint16_t a : {0x0000, 0x3FFF, 0x4010, 0x7FFF, 0xC000}) EXPECT_EQ(otrt_code_bank(ctx, a), ot_resolve_rom_bank(ctx, a));
    otrt_dispatch_fallback_tracking_enabled = 1;
    ctx->a = 0;
    ctx->pc = 0x4010;
    // One instruction runs: INC A takes a from 0 to 1 and pc to 0x4011, before the JR.
    ctx->single_step = 1;
    ot_dispatch(ctx);
    otrt_dispatch_fallback_tracking_enabled = 0;
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->pc, 0x4011);
    EXPECT_EQ(ctx->fallback_sites[0].bank, 1);
    EXPECT_EQ(ctx->fallback_sites[0].pc, 0x4010);
    EXPECT_EQ(ctx->hotspots[0].bank, 1);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x4010);
}

TEST(Sha256, known_vectors) {
    // The 56-byte text leaves no room for the padding byte and the 8-byte length in its 64-byte
    // block, so it needs a second one.
    struct Case { std::string text; const char* hex; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        uint8_t digest[32];
        otrt_sha256(c.text.data(), c.text.size(), digest);
        char hex[65];
        // Each call writes two digits and a terminator that the next call overwrites; the last
        // terminator lands on hex[64].
        for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.hex) << c.text;
    }
}
