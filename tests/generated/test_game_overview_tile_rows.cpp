// The overview map's animated tile pairs: the buffer set-up 0F:67BE with its copy loop 0F:67EB,
// and the tile-row animation 0F:6853 that the world map's VBlank path runs on the overview.
// Translated and interpreted in lockstep; the bus-access log gives the order of the copies and
// of the animation's writes, and the cycle of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Log = std::vector<KitBusAccess>;

constexpr uint16_t kBuffers = 0xA700;                          // tile_anim_buffers, 4 x 0x20
constexpr uint8_t kVideoPage[4] = {0x88, 0x89, 0x8C, 0x8D};    // pair p's tiles at page:E0-FF
constexpr uint16_t kIdle = 0xDF00;                             // ei, then jr to itself

// The world map's VBlank effects stand in as the overview's part of them: the animation, then
// the handler's tail.
KitCart tile_rows_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_0f_6aff", "call func_0f_6853\n        jp func_01c5", false}};
    return cart;
}

// `form` 0 holds the first form of every open place of 0F:6853, 1 the second.
KitProgram& tile_rows_program(int form = 0) {
    static KitProgram prog[2];
    static bool built[2] = {false, false};
    if (!built[form]) {
        EXPECT_TRUE(prog[form].build(tile_rows_cart()));
        prog[form].hold_alternative(form, {"body_0f_6853"});
        built[form] = true;
    }
    return prog[form];
}

// A byte of video memory: different at each of the four pairs' 128 bytes, and from every value the
// animation writes in the tests below.
uint8_t video_pattern(uint16_t address) { return (uint8_t)((address >> 8) + 7 * (address & 0xFF) + 1); }

// The video byte that buffer byte k (0-0x7F) copies.
uint16_t video_of(int k) { return (uint16_t)(kVideoPage[k / 0x20] << 8 | (0xE0 + k % 0x20)); }

std::vector<uint8_t> read_range(KitMachine& m, uint16_t first, size_t length) {
    std::vector<uint8_t> out(length);
    for (size_t k = 0; k < length; k++) out[k] = m.peek((uint16_t)(first + k));
    return out;
}

// Bank 0x0F mapped, the display off so that video memory is open, the pattern in all of it.
void prepare(KitMachine& m) {
    m.after_start_up(0x0F);
    m.set8("LCDC", 0x00);
    std::vector<uint8_t> video(0x2000);
    for (size_t k = 0; k < video.size(); k++) video[k] = video_pattern((uint16_t)(0x8000 + k));
    m.poke(0x8000, video);
}

// Calls 0F:6853 from the kit's trampoline; `cycles` is the time from its first instruction to
// the end of its return.
::testing::AssertionResult run_animation(KitMachine& m, uint64_t* cycles = nullptr) {
    uint16_t at = m.trampoline;
    m.poke(at, {0xCD, 0x53, 0x68, 0x40});  // call 0x6853; ld b,b
    m.each([&](OTContext* c) {
        c->pc = at;
        c->halted = 0;
    });
    uint64_t entered = 0, returned = 0;
    ::testing::AssertionResult ran = m.run_until([&](const OTContext* c) {
        if (entered == 0 && c->pc == 0x6853) entered = c->total_cycles;
        if (returned == 0 && c->pc == at + 3) returned = c->total_cycles;
        return c->stopped && c->pc == at + 4;
    }, 20000);
    if (cycles) *cycles = returned - entered;
    return ran;
}

// ---------------------------------------------------------------------------------------------
// The buffer set-up

TEST(OverviewTileBuffers, each_buffer_receives_its_32_bytes_of_video_memory_in_order) {
    KitMachine m(tile_rows_program());
    prepare(m);
    m.fill(0xA6E0, 0x20, 0xEE);  // around the buffers: must stay
    m.fill(0xA780, 0x20, 0xEE);
    m.set_registers({{"b", 0x5A}});
    m.log_bus({{0x8000, 0x9FFF}, {0xA6E0, 0xA79F}});
    ASSERT_TRUE(m.call("func_0f_67be"));

    // Each byte read from video memory and at once stored in the buffer, ascending, buffer
    // after buffer.
    const Log& log = m.bus_log();
    ASSERT_EQ(log.size(), 256u);
    for (int k = 0; k < 128; k++) {
        uint16_t from = video_of(k);
        const KitBusAccess& read = log[2 * k];
        const KitBusAccess& write = log[2 * k + 1];
        EXPECT_FALSE(read.write) << read;
        EXPECT_EQ(read.address, from) << read;
        EXPECT_TRUE(write.write) << write;
        EXPECT_EQ(write.address, kBuffers + k) << write;
        EXPECT_EQ(write.value, video_pattern(from)) << write;
    }
    for (int k = 0; k < 128; k++)
        EXPECT_EQ(m.peek((uint16_t)(kBuffers + k)), video_pattern(video_of(k))) << "buffer byte " << k;
    EXPECT_EQ(read_range(m, 0xA6E0, 0x20), std::vector<uint8_t>(0x20, 0xEE));
    EXPECT_EQ(read_range(m, 0xA780, 0x20), std::vector<uint8_t>(0x20, 0xEE));

    EXPECT_EQ(m.t->hl, 0x8E00);
    EXPECT_EQ(m.t->de, 0xA780);
    EXPECT_EQ(m.t->c, 0x00);
    EXPECT_EQ(m.t->b, 0x5A) << "B is not used";
    EXPECT_EQ(m.target_a, video_pattern(0x8DFF));
    EXPECT_EQ(m.t->f_z, 1);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(OverviewTileBuffers, the_copy_loop_takes_its_count_down_before_testing_it) {
    struct Row {
        uint8_t c;
        int copied;
    } rows[] = {{0x01, 1}, {0x20, 32}, {0x00, 256}};
    constexpr uint16_t kFrom = 0xC300, kTo = 0xC500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.copied);
        KitMachine m(tile_rows_program());
        m.after_start_up(0x0F);
        std::vector<uint8_t> source(0x100);
        for (int k = 0; k < 0x100; k++) source[k] = (uint8_t)(0x5A ^ (k * 3));
        m.poke(kFrom, source);
        m.fill(kTo, 0x101, 0xEE);
        m.set_registers({{"hl", kFrom}, {"de", kTo}, {"b", 0x77}, {"c", row.c}});
        ASSERT_TRUE(m.call("func_0f_67eb"));

        std::vector<uint8_t> want(source.begin(), source.begin() + row.copied);
        want.resize(0x101, 0xEE);
        EXPECT_EQ(read_range(m, kTo, 0x101), want);
        EXPECT_EQ(m.t->hl, kFrom + row.copied);
        EXPECT_EQ(m.t->de, kTo + row.copied);
        EXPECT_EQ(m.t->c, 0x00);
        EXPECT_EQ(m.t->b, 0x77);
        EXPECT_EQ(m.target_a, source[row.copied - 1]);
        EXPECT_EQ(m.t->f_z, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The tile-row animation

// One row of one bit plane of a pair: the first tile's byte and the second's, before and after.
// Left and right are the 16-pixel row rotated by one pixel.
struct BytePair {
    uint8_t first, second, first_after, second_after;
};

// The byte pairs in the order the animation takes them: the low plane of pairs 0-3, then the
// high plane of pairs 2 and 3.
constexpr int kPairOf[6] = {0, 1, 2, 3, 2, 3};
constexpr int kPlaneOf[6] = {0, 0, 0, 0, 1, 1};

constexpr BytePair kLeft[6] = {
    {0x80, 0x00, 0x00, 0x01},  // the leftmost pixel becomes the rightmost
    {0xFF, 0xFF, 0xFF, 0xFF},
    {0x00, 0x00, 0x00, 0x00},
    {0xC3, 0x5A, 0x86, 0xB5},
    {0x96, 0x3D, 0x2C, 0x7B},
    {0x01, 0x80, 0x03, 0x00},  // the second tile's leftmost pixel moves into the first tile
};
constexpr BytePair kRight[6] = {
    {0x00, 0x01, 0x80, 0x00},  // the rightmost pixel becomes the leftmost
    {0xFF, 0xFF, 0xFF, 0xFF},
    {0x00, 0x00, 0x00, 0x00},
    {0xC3, 0x5A, 0x61, 0xAD},
    {0x96, 0x3D, 0xCB, 0x1E},
    {0x01, 0x80, 0x00, 0xC0},  // the first tile's rightmost pixel moves into the second tile
};

struct Access {
    uint16_t address;
    uint8_t value;
    bool operator==(const Access& o) const { return address == o.address && value == o.value; }
};
std::ostream& operator<<(std::ostream& out, const Access& a) {
    return out << std::hex << a.address << "=" << (int)a.value << std::dec;
}

struct RowCase {
    uint8_t counter;  // map_anim_counter before the call
    uint8_t n;        // after it
    bool left;        // even row
    uint64_t cycles;  // from the first instruction to the end of the return
};

// One call at `row`'s counter on the program that holds `form`.
void check_row(const RowCase& row, int form) {
    const BytePair* pairs = row.left ? kLeft : kRight;
    int r = row.n & 7;
    KitMachine m(tile_rows_program(form));
    prepare(m);
    std::vector<uint8_t> buffers(0x80);
    for (int k = 0; k < 0x80; k++) buffers[k] = (uint8_t)(0x11 + 7 * k);
    for (int j = 0; j < 6; j++) {
        int base = 0x20 * kPairOf[j] + 2 * r + kPlaneOf[j];
        buffers[base] = pairs[j].first;
        buffers[base + 0x10] = pairs[j].second;
    }
    // The high plane of pairs 0 and 1 holds rows that would change if it moved.
    buffers[2 * r + 1] = 0x80, buffers[2 * r + 1 + 0x10] = 0x01;
    buffers[0x20 + 2 * r + 1] = 0xC3, buffers[0x20 + 2 * r + 1 + 0x10] = 0x5A;
    m.poke(kBuffers, buffers);
    m.set8("map_anim_counter", row.counter);
    std::vector<uint8_t> video = read_range(m, 0x8000, 0x2000);

    std::vector<Access> writes;
    std::vector<uint8_t> buffers_after = buffers, video_after = video;
    std::vector<uint16_t> reads;
    for (int j = 0; j < 6; j++) {
        int o = 2 * r + kPlaneOf[j];
        uint16_t first = (uint16_t)(kBuffers + 0x20 * kPairOf[j] + o);
        uint16_t video_first = (uint16_t)(kVideoPage[kPairOf[j]] << 8 | (0xE0 + o));
        writes.push_back({(uint16_t)(video_first + 0x10), pairs[j].second_after});
        writes.push_back({(uint16_t)(first + 0x10), pairs[j].second_after});
        writes.push_back({video_first, pairs[j].first_after});
        writes.push_back({first, pairs[j].first_after});
        reads.push_back(first);
        reads.push_back((uint16_t)(first + 0x10));
        buffers_after[first - kBuffers] = pairs[j].first_after;
        buffers_after[first + 0x10 - kBuffers] = pairs[j].second_after;
        ASSERT_NE(video[video_first - 0x8000], pairs[j].first_after) << "the pattern hides a write";
        ASSERT_NE(video[video_first + 0x10 - 0x8000], pairs[j].second_after) << "the pattern hides a write";
        video_after[video_first - 0x8000] = pairs[j].first_after;
        video_after[video_first + 0x10 - 0x8000] = pairs[j].second_after;
    }

    m.log_bus({{0x8000, 0x9FFF}, {kBuffers, kBuffers + 0x7F}});
    uint64_t cycles = 0;
    ASSERT_TRUE(run_animation(m, &cycles));

    EXPECT_EQ(m.get8("map_anim_counter"), row.n);
    EXPECT_EQ(cycles, row.cycles);
    std::vector<Access> written;
    std::vector<uint16_t> read;
    for (const KitBusAccess& a : m.bus_log()) {
        if (a.write) written.push_back({a.address, a.value});
        else read.push_back(a.address);
    }
    // Per byte pair: the second tile in video memory, its buffer byte, then the first tile's.
    EXPECT_EQ(written, writes);
    // Only the buffers are read: each of the twelve bytes once.
    std::sort(read.begin(), read.end());
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(read, reads);
    EXPECT_EQ(read_range(m, kBuffers, 0x80), buffers_after);
    std::vector<uint8_t> video_now = read_range(m, 0x8000, 0x2000);
    int differ = 0;
    for (size_t k = 0; k < video_now.size(); k++)
        if (video_now[k] != video_after[k]) {
            if (++differ <= 8)
                ADD_FAILURE() << "video byte " << std::hex << 0x8000 + k << ": " << (int)video_now[k] << ", want "
                              << (int)video_after[k];
        }
    EXPECT_EQ(differ, 0);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

class OverviewTileRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(OverviewTileRows, one_row_of_each_pair_moves_one_pixel_through_buffer_and_video_memory) {
    const RowCase& row = GetParam();
    for (int form : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "form " << form + 1);
        check_row(row, form);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, OverviewTileRows,
                         ::testing::Values(RowCase{0xFF, 0x00, true, 1024},   // the counter wraps: row 0
                                           RowCase{0x00, 0x01, false, 1020},  // row 1
                                           RowCase{0x05, 0x06, true, 1024},   // row 6
                                           RowCase{0x06, 0x07, false, 1020},  // row 7
                                           RowCase{0x7C, 0x7D, false, 1020}   // row 5 of a higher n
                                           ));

TEST(OverviewTileRowsRun, writes_come_from_the_buffers_and_16_moves_bring_every_row_back) {
    KitMachine m(tile_rows_program());
    prepare(m);
    ASSERT_TRUE(m.call("func_0f_67be"));
    std::vector<uint8_t> loaded = read_range(m, kBuffers, 0x80);
    // Video memory of the pairs altered after the set-up: every byte inverted.
    for (int p = 0; p < 4; p++) {
        uint16_t at = (uint16_t)(kVideoPage[p] << 8 | 0xE0);
        std::vector<uint8_t> bytes = read_range(m, at, 0x20);
        for (uint8_t& b : bytes) b = (uint8_t)~b;
        m.poke(at, bytes);
    }
    m.set8("map_anim_counter", 0xC3);  // n = 0xC4: row 4; the counter wraps on the way

    ASSERT_TRUE(run_animation(m));
    for (int k = 0; k < 0x80; k++) {
        uint16_t at = video_of(k);
        int pair = k / 0x20, o = k % 0x10;
        bool moved = o / 2 == 4 && (o % 2 == 0 || pair >= 2);
        if (moved) {
            // Row 4 of the loaded tiles one pixel to the left, whatever video memory holds.
            uint8_t own = loaded[k], other = loaded[k ^ 0x10];
            uint8_t want = (uint8_t)(own << 1 | other >> 7);
            EXPECT_EQ(m.peek(at), want) << std::hex << at;
            EXPECT_EQ(m.peek((uint16_t)(kBuffers + k)), want) << std::hex << at;
        } else {
            EXPECT_EQ(m.peek(at), (uint8_t)~loaded[k]) << std::hex << at;
        }
    }

    // 127 calls more: every row has moved 16 times.
    for (int call = 1; call < 128; call++) ASSERT_TRUE(run_animation(m)) << "call " << call;
    EXPECT_EQ(m.get8("map_anim_counter"), 0x43);
    EXPECT_EQ(read_range(m, kBuffers, 0x80), loaded);
    for (int k = 0; k < 0x80; k++) {
        int pair = k / 0x20, o = k % 0x10;
        bool animated = o % 2 == 0 || pair >= 2;
        EXPECT_EQ(m.peek(video_of(k)), animated ? loaded[k] : (uint8_t)~loaded[k]) << std::hex << video_of(k);
    }
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(OverviewTileRowsRun, inside_the_vblank_with_the_display_on_every_write_falls_in_mode_1) {
    KitMachine m(tile_rows_program());
    prepare(m);
    prepare_map_vblank_path(m);
    m.set8("map_submode", 0x00);
    m.set8("map_anim_counter", 0x00);
    m.fill(kBuffers, 0x80, 0x81);  // row 1 moves right: 0x81/0x81 becomes 0xC0/0xC0
    m.poke(kIdle, {0xFB, 0x18, 0xFE});
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    m.set8("LCDC", 0x91);
    m.each([](OTContext* c) {
        c->pc = kIdle;
        c->halted = 0;
    });
    m.log_bus({{0x8000, 0x9FFF}});
    ASSERT_TRUE(m.run_until([&](const OTContext* c) { return c->pc == kIdle + 1 && m.bus_log().size() >= 12; },
                            200000));

    EXPECT_EQ(m.get8("map_anim_counter"), 0x01);
    ASSERT_EQ(m.bus_log().size(), 12u);
    for (const KitBusAccess& a : m.bus_log()) {
        EXPECT_TRUE(a.write) << a;
        EXPECT_EQ(a.mode, 1) << a;
        EXPECT_GE(a.ly, 144) << a;
        EXPECT_EQ(a.value, 0xC0) << a;
    }
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

}  // namespace
