// The level-map run-length decoder: a table of streams covering every form of the format and its
// row-end cases (blocks written, bytes read, cycles), and a whole map decoded and compared with
// an independent decode, each run translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kBlockMap = 0xB000;
constexpr int kRows = 48;
constexpr uint8_t kStreamBank = 0x13;
constexpr uint16_t kStream = 0x4400;

// Cycles of the decoder's paths. A literal (68) and a copy inside a run (48) are the known
// costs per block; the others are the same instructions' times on the other branches.
constexpr uint64_t kSetUp = 176;           // table look-up, bank controller writes, HL = 0xB000
constexpr uint64_t kLiteral = 68;
constexpr uint64_t kCopy = 48;
constexpr uint64_t kLiteralEndsRow = 60;   // the literal's store ends the row
constexpr uint64_t kRunStart = 92;         // the run code, its first value and the count byte
constexpr uint64_t kRunStartEndsRow = 76;  // the first value ends the row: no count byte read
constexpr uint64_t kLastCopy = 56;         // the copy that uses up the count
constexpr uint64_t kCopyEndsRow = 36;      // the copy that ends the row, count left over
constexpr uint64_t kNextRow = 24;          // the row-end test going on to the next row
constexpr uint64_t kLastRow = 36;          // the row-end test at 0xE000, and ret

// A row filled by one run of 257 (code 0x80 | v, count 0), cut at the row's end.
constexpr uint64_t kFullRun = kRunStart + 254 * kCopy + kCopyEndsRow + kNextRow;

// The stream table at 0x42F0 of the stream's bank: every word points somewhere else but
// `index`'s, so a wrong pick shows.
AsmCartData stream_table(int index) {
    Bytes words;
    for (int k = 0; k < 16; k++) {
        uint16_t at = k == index ? kStream : (uint16_t)(0x7000 + 0x40 * k);
        words.push_back((uint8_t)at);
        words.push_back((uint8_t)(at >> 8));
    }
    return {kStreamBank, 0x42F0, words};
}

struct Decoded {
    uint64_t cycles = 0;
    uint16_t de = 0, hl = 0;
    uint8_t a = 0;
};

// Runs the decoder with `stream` selected by level_data_index 0x37 (low nibble 7) in bank 0x13.
// The stack and trampoline sit in HRAM: the decoder writes all of work RAM and may switch the
// cartridge RAM bank under the caller.
::testing::AssertionResult decode(KitMachine& m, Decoded* out,
                                  const std::function<void(KitMachine&)>& before = nullptr) {
    m.after_start_up(kStreamBank);
    m.set8("level_data_index", 0x37);
    m.trampoline = 0xFFF0;
    m.each([](OTContext* c) { c->sp = 0xFFFE; });
    if (before) before(m);
    uint16_t entry = m.prog.symbol("func_0361");
    m.poke(m.trampoline, {0xCD, (uint8_t)entry, (uint8_t)(entry >> 8), 0x40});
    m.each([&](OTContext* c) { c->pc = m.trampoline; });
    ::testing::AssertionResult ok = m.run_until([entry](const OTContext* c) { return c->pc == entry; }, 10);
    if (!ok) return ok;
    uint64_t start = m.t->total_cycles;
    uint16_t stop = (uint16_t)(m.trampoline + 3);
    ok = m.run_until([stop](const OTContext* c) { return c->pc == stop; }, 400000);
    if (!ok) return ok;
    out->cycles = m.t->total_cycles - start;
    out->de = m.t->de;
    out->hl = m.t->hl;
    out->a = m.t->a;
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> block_map(const KitMachine& m) {
    std::vector<uint8_t> map(kRows * 256);
    for (size_t k = 0; k < map.size(); k++) map[k] = m.peek((uint16_t)(kBlockMap + k));
    return map;
}

// One row of the table: the codes of the first rows, what they store, and what they cost up to
// the row-end test that follows them. The rows after them are runs of 257 of value 0x40 + row.
struct Span {
    int count;
    uint8_t value;
};
struct DecoderCase {
    const char* name;
    Bytes codes;
    std::vector<std::vector<Span>> rows;  // blocks of each row the codes fill
    uint64_t cycles;                      // of those rows, each up to and including kNextRow
};

Bytes literals(int count, uint8_t first) {
    Bytes b;
    for (int k = 0; k < count; k++) b.push_back((uint8_t)((first + k) & 0x7F));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Span> literal_spans(int count, uint8_t first) {
    std::vector<Span> spans;
    for (int k = 0; k < count; k++) spans.push_back({1, (uint8_t)((first + k) & 0x7F)});
    return spans;
}

std::vector<Span> operator+(std::vector<Span> a, const std::vector<Span>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const DecoderCase kCases[] = {
    {"runs_of_257_are_cut_at_every_row_end", {}, {}, 0},
    {"a_row_of_literals_ends_with_the_literal_in_its_last_byte", literals(256, 0x10),
     {literal_spans(256, 0x10)}, 255 * kLiteral + kLiteralEndsRow + kNextRow},
    {"a_run_with_count_3_stores_four_blocks", Bytes{0x85, 0x03, 0x81, 0x00},
     {{{4, 0x05}, {252, 0x01}}},
     kRunStart + 2 * kCopy + kLastCopy + kRunStart + 250 * kCopy + kCopyEndsRow + kNextRow},
    {"a_run_with_count_1_stores_two_blocks", Bytes{0xFF, 0x01, 0x81, 0x00},
     {{{2, 0x7F}, {254, 0x01}}},
     kRunStart + kLastCopy + kRunStart + 252 * kCopy + kCopyEndsRow + kNextRow},
    {"a_run_cut_five_blocks_before_the_row_end_drops_the_rest_and_the_next_byte_is_a_code",
     literals(251, 0x00) + Bytes{0x87, 0x0A} + Bytes{0x09, 0x8A, 0x00},
     {literal_spans(251, 0x00) + std::vector<Span>{{5, 0x07}}, {{1, 0x09}, {255, 0x0A}}},
     251 * kLiteral + kRunStart + 3 * kCopy + kCopyEndsRow + kNextRow +
         kLiteral + kRunStart + 253 * kCopy + kCopyEndsRow + kNextRow},
    {"a_run_whose_first_value_ends_the_row_reads_no_count",
     literals(255, 0x20) + Bytes{0x83} + Bytes{0x04, 0x85, 0x00},
     {literal_spans(255, 0x20) + std::vector<Span>{{1, 0x03}}, {{1, 0x04}, {255, 0x05}}},
     255 * kLiteral + kRunStartEndsRow + kNextRow + kLiteral + kRunStart + 253 * kCopy + kCopyEndsRow + kNextRow},
    {"code_0x80_stores_n_plus_1_zeros_and_code_0x00_one_zero", Bytes{0x00, 0x80, 0x02, 0x7F, 0x81, 0x00},
     {{{4, 0x00}, {1, 0x7F}, {251, 0x01}}},
     kLiteral + kRunStart + kCopy + kLastCopy + kLiteral + kRunStart + 249 * kCopy + kCopyEndsRow + kNextRow},
    {"a_run_with_count_255_fills_a_row_exactly_and_the_next_byte_is_a_code",
     Bytes{0x86, 0xFF, 0x02, 0x87, 0x00},
     {{{256, 0x06}}, {{1, 0x02}, {255, 0x07}}},
     kRunStart + 254 * kCopy + kCopyEndsRow + kNextRow + kLiteral + kRunStart + 253 * kCopy + kCopyEndsRow + kNextRow},
    {"a_run_with_count_254_leaves_the_last_block_to_a_literal", Bytes{0x86, 0xFE, 0x11},
     {{{255, 0x06}, {1, 0x11}}},
     kRunStart + 253 * kCopy + kLastCopy + kLiteralEndsRow + kNextRow},
};

class DecoderTable : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderTable, stores_the_blocks_reads_the_bytes_and_takes_the_cycles) {
    const DecoderCase& c = GetParam();
    // The case's codes, then runs of 257 for the rows they leave.
    Bytes stream = c.codes;
    std::vector<uint8_t> expected;
    for (const auto& row : c.rows)
        for (const Span& s : row) expected.insert(expected.end(), (size_t)s.count, s.value);
    ASSERT_EQ(expected.size(), c.rows.size() * 256) << "the case's rows are not whole";
    for (int r = (int)c.rows.size(); r < kRows; r++) {
        stream.push_back((uint8_t)(0x80 | (0x40 + r)));
        stream.push_back(0x00);
        expected.insert(expected.end(), 256, (uint8_t)(0x40 + r));
    }
    stream.push_back(0x55);  // never read: the map is full before it

    KitCart cart;
    cart.data = {stream_table(7), {kStreamBank, kStream, stream}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.fill(kBlockMap, 0x1000, 0xEE);  // cartridge RAM rows before the decode
    Decoded d;
    ASSERT_TRUE(decode(m, &d));

    EXPECT_EQ(block_map(m), expected);
    EXPECT_EQ(d.de - kStream, stream.size() - 1) << "bytes read";
    uint64_t filler_rows = (uint64_t)(kRows - (int)c.rows.size());
    EXPECT_EQ(d.cycles, kSetUp + c.cycles + filler_rows * kFullRun - kNextRow + kLastRow);
    EXPECT_EQ(d.hl, 0xE000);
    EXPECT_EQ(d.a, 0xE0);
}

INSTANTIATE_TEST_SUITE_P(Decoder, DecoderTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecoderCase>& info) { return std::string(info.param.name); });

// The format as it is known, written independently of the listing:
// returns the map and the number of stream bytes read.
size_t reference_decode(const Bytes& stream, std::vector<uint8_t>* map) {
    map->assign(kRows * 256, 0);
    size_t in = 0;
    for (int row = 0; row < kRows; row++) {
        int col = 0;
        while (col < 256) {
            uint8_t code = stream.at(in++);
            uint8_t value = code & 0x7F;
            (*map)[row * 256 + col++] = value;
            if (!(code & 0x80) || col == 256) continue;
            int more = stream.at(in++);
            if (more == 0) more = 256;
            for (; more > 0 && col < 256; more--) (*map)[row * 256 + col++] = value;
        }
    }
    return in;
}

TEST(Decoder, a_whole_map_matches_an_independent_decode_and_leaves_ram_bank_0_enabled_in_mode_1) {
    // Mostly literals and short runs, with now and then a count of 0, 255 or one past the row.
    std::mt19937 random(22);
    Bytes stream;
    while (stream.size() < 0x3800) {
        uint32_t pick = random() % 100;
        if (pick < 55) {
            stream.push_back((uint8_t)(random() % 0x80));
        } else {
            stream.push_back((uint8_t)(0x80 | random() % 0x80));
            uint32_t kind = random() % 20;
            stream.push_back(kind == 0 ? 0x00 : kind == 1 ? 0xFF : kind == 2 ? (uint8_t)(random() % 256)
                                                                     : (uint8_t)(1 + random() % 12));
        }
    }
    std::vector<uint8_t> expected;
    size_t used = reference_decode(stream, &expected);
    ASSERT_LT(used, stream.size());

    KitCart cart;
    cart.header.cart_type = 0x02;  // the controller with a banking mode: its registers show
    cart.data = {stream_table(7), {kStreamBank, kStream, stream}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    Decoded d;
    ASSERT_TRUE(decode(m, &d, [](KitMachine& k) {
        // Another RAM bank and mode 0 before; level_data_index is read from the bank mapped.
        k.poke(0x4000, {0x02});
        k.poke(0x6000, {0x00});
        k.set8("level_data_index", 0x37);
    }));
    EXPECT_EQ(block_map(m), expected);
    EXPECT_EQ(d.de, kStream + used);
    EXPECT_EQ(m.t->ram_enabled, 1);
    EXPECT_EQ(m.t->ram_bank, 0);
    EXPECT_EQ(m.t->mbc_mode, 1);
}

}  // namespace
