// The overview of the world map: its sprite records (the metasprite writer 0F:5001, the frame's
// drawing 0F:4FC8 and the animation step 0F:4E6B it runs first) and its screen set-up 0F:7156
// with the background map 0F:7275 and the status display 0F:7203. Translated and interpreted in
// lockstep on the world-map cart; the record positions come from a stand-in of 0F:5044 that
// answers from a table, the frame step from a stand-in of 0F:413E that only counts the frame;
// the divider control gives the twinkle's random choices, the bus-access log the order of the
// set-up's display, figure, interrupt and tile-copy accesses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRecords = 0xA6B5;   // map_sprite_records, eighteen of four bytes
constexpr uint16_t kOam = 0xA100;       // oam_shadow
constexpr uint16_t kAnswers = 0xDC00;   // the position stand-in's answers: A, B, C, offscreen at +4i
constexpr uint16_t kTickSaw = 0xDC91;   // music_request as the sound driver's frame found it
constexpr uint16_t kMetasprites = 0x4C4D;
constexpr uint16_t kLists = 0x7800;     // bank 0x0F: the test's metasprite lists, 0x20 bytes each
constexpr uint16_t kFarList = 0x7A00;   // the list a 16-bit doubling of id 0x80 would reach
constexpr uint16_t kTwinkleA = 0x4FA8;  // record 16's places
constexpr uint16_t kTwinkleB = 0x4FB8;  // record 17's places
constexpr uint8_t kFilled = 0xEE;

uint16_t record(int i, int byte = 0) { return (uint16_t)(kRecords + 4 * i + byte); }

// ---------------------------------------------------------------------------------------------
// Metasprites: ids 0-11, id n with kPieces[n] pieces (dy, dx, tile, attributes), then the end
// piece (tile 0xFF) whose other bytes are never copied.

constexpr int kIds = 12;
constexpr int kPieces[kIds] = {1, 2, 3, 0, 4, 2, 1, 1, 2, 1, 1, 1};

struct Piece {
    uint8_t dy, dx, tile, attr;
};
Piece piece(int id, int k) {
    return {(uint8_t)(0x10 * k + id + 8), (uint8_t)(0xF0 + 3 * k + id), (uint8_t)(0x40 + 4 * id + k),
            (uint8_t)(0x80 | (id << 2) | k)};
}

void add_metasprites(KitCart& cart) {
    Bytes table;
    for (int id = 0; id < kIds; id++) {
        uint16_t list = (uint16_t)(kLists + 0x20 * id);
        table.push_back((uint8_t)list);
        table.push_back((uint8_t)(list >> 8));
        Bytes bytes;
        for (int k = 0; k < kPieces[id]; k++) {
            Piece p = piece(id, k);
            bytes.insert(bytes.end(), {p.dy, p.dx, p.tile, p.attr});
        }
        bytes.insert(bytes.end(), {0x77, 0x66, 0xFF, 0x55});
        cart.data.push_back({0x0F, list, bytes});
    }
    cart.data.push_back({0x0F, kMetasprites, table});
    // The word 0x100 bytes on, which only a doubling carried into 16 bits would read.
    cart.data.push_back({0x0F, (uint16_t)(kMetasprites + 0x100), {(uint8_t)kFarList, (uint8_t)(kFarList >> 8)}});
    cart.data.push_back({0x0F, kFarList, {0x01, 0x02, 0xDD, 0x03, 0x00, 0x00, 0xFF, 0x00}});
}

// The entries a list leaves, as the writer makes them: pieces from entry `index` on while
// the index is below 40, Y = dy + y and X = dx + x (mod 256); the end piece leaves its entry's Y
// and X 0 and the rest as they were; `oam` holds 0xA100-0xA1A7.
int draw_expected(Bytes& oam, int id, uint8_t x, uint8_t y, int index) {
    for (int k = 0;; k++) {
        if (index >= 40) return index;
        uint8_t* e = &oam[4 * index];
        if (k == kPieces[id]) {
            e[0] = e[1] = 0x00;
            return index;
        }
        Piece p = piece(id, k);
        e[0] = (uint8_t)(p.dy + y), e[1] = (uint8_t)(p.dx + x), e[2] = p.tile, e[3] = p.attr;
        index++;
    }
}

// The position stand-in: A, B, C and map_record_offscreen of record i from kAnswers + 4i, HL
// left on the record's id as 0F:5044 leaves it.
const char kPositionStandIn[] = R"(ld a,l
        sub 0xB5
        ld e,a
        ld d,0xDC
        inc hl
        inc hl
        inc hl
        inc de
        ld a,(de)
        ld b,a
        inc de
        ld a,(de)
        ld c,a
        inc de
        ld a,(de)
        ld (map_record_offscreen),a
        dec de
        dec de
        dec de
        ld a,(de)
        ret)";

KitProgram& sprites_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        WorldMapCart c;
        c.code["func_0f_5044"] = kPositionStandIn;
        c.code["func_0f_413e"] = "ld a,(map_frame_counter)\ninc a\nld (map_frame_counter),a\nret";
        KitCart cart = world_map_cart(c);
        add_metasprites(cart);
        Bytes a(16), b(16);
        for (int k = 0; k < 16; k++) a[k] = (uint8_t)(0xA0 + k), b[k] = (uint8_t)(0xB0 + k);
        cart.data.push_back({0x0F, kTwinkleA, a});
        cart.data.push_back({0x0F, kTwinkleB, b});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

struct Answer {
    uint8_t a, b, c, offscreen;
};

// The overview as a frame finds it: records all hidden, every answer off the screen, oam_shadow
// and the bytes after it filled, the frame counter at `counter`.
void prepare_sprites(KitMachine& m, uint8_t counter = 0x01) {
    prepare_world_map(m);
    m.fill(kRecords, 0x48, 0xFF);
    m.fill(kAnswers, 0x48, 0xFF);
    m.fill(kOam, 0xA8, kFilled);
    m.set8("map_frame_counter", counter);
    m.clear_calls();
}

Bytes read(const KitMachine& m, uint16_t at, size_t n) { return peek_bytes(m, at, n); }

// One world-map frame on the overview: the frame step, then the drawing.
::testing::AssertionResult frame(KitMachine& m) {
    ::testing::AssertionResult step = m.call("func_0f_413e");
    if (!step) return step;
    return m.call("func_0f_4fc8");
}

// The frame step and the animation step alone (the drawing's other work left out).
::testing::AssertionResult frame_step(KitMachine& m) {
    ::testing::AssertionResult counted = m.call("func_0f_413e");
    if (!counted) return counted;
    return m.call("func_0f_4e6b");
}

// ---------------------------------------------------------------------------------------------
// The metasprite writer.

struct WriterCase {
    const char* what;
    uint8_t e, x, y, index;
    int list;  // the id whose list is drawn
};

TEST(OverviewSpriteWriter, pieces_go_to_whole_entries_from_the_index_below_40) {
    const WriterCase cases[] = {
        {"two pieces, then the end piece clears Y and X of the next entry", 1, 0x30, 0x20, 13, 1},
        {"the sums wrap at 256", 2, 0x20, 0xF8, 20, 2},
        {"id 0x80 reads the word of id 0 (2 id within 256)", 0x80, 0x44, 0x55, 17, 0},
        {"an end piece first: Y and X 0, the index kept", 3, 0x10, 0x10, 30, 3},
        {"index 38 with four pieces fills 38 and 39 only", 4, 0x08, 0x10, 38, 4},
        {"index 39 with two pieces fills 39 only", 5, 0x08, 0x10, 39, 5},
        {"index 40 writes nothing", 1, 0x08, 0x10, 40, 1},
        {"no index above 40 either", 1, 0x08, 0x10, 0xC0, 1},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.what);
        KitMachine m(sprites_program());
        prepare_sprites(m);
        m.set8("map_oam_index", c.index);
        m.set_registers({{"e", c.e}, {"b", c.x}, {"c", c.y}});
        ASSERT_TRUE(m.call("func_0f_5001"));
        Bytes oam(0xA8, kFilled);
        int after = c.index < 40 ? draw_expected(oam, c.list, c.x, c.y, c.index) : c.index;
        EXPECT_EQ(read(m, kOam, 0xA8), oam);
        EXPECT_EQ(m.get8("map_oam_index"), after);
    }
}

// ---------------------------------------------------------------------------------------------
// The frame's drawing.

TEST(OverviewSpriteFrame, entries_13_to_39_are_rebuilt_from_the_used_records_inside_the_view) {
    KitMachine m(sprites_program());
    prepare_sprites(m);
    // Record i: id (0xFF for 2, 7 and 16), answered id, place and side of the view.
    std::array<uint8_t, 18> ids{};
    std::array<Answer, 18> answers{};
    for (int i = 0; i < 18; i++) {
        ids[i] = (uint8_t)(i % kIds);
        answers[i] = {(uint8_t)((i * 5 + 1) % kIds), (uint8_t)(0x08 + 9 * i), (uint8_t)(0x10 + 7 * i), 0x00};
    }
    ids[2] = ids[7] = ids[16] = 0xFF;
    answers[5].offscreen = answers[11].offscreen = 0xFF;
    for (int i = 0; i < 18; i++) {
        m.poke(record(i), {(uint8_t)i, (uint8_t)(0x10 + i), (uint8_t)(0x20 + i), ids[i]});
        m.poke((uint16_t)(kAnswers + 4 * i), {answers[i].a, answers[i].b, answers[i].c, answers[i].offscreen});
    }
    ASSERT_TRUE(m.call("func_0f_4fc8"));

    Bytes oam(0xA8, kFilled);
    for (int k = 4 * 13; k < 0xA0; k++) oam[k] = 0x00;
    int index = 13, asked = 0;
    for (int i = 0; i < 18; i++) {
        if (ids[i] == 0xFF) continue;
        asked++;
        if (answers[i].offscreen == 0x00) index = draw_expected(oam, answers[i].a, answers[i].b, answers[i].c, index);
    }
    ASSERT_LT(index, 40) << "the case fits in the 27 entries";
    EXPECT_EQ(read(m, kOam, 0xA8), oam) << "entries 0-12 untouched, 13-39 cleared and drawn";
    EXPECT_EQ(m.get8("map_oam_index"), index);
    EXPECT_EQ(m.call_count("func_0f_5044"), asked) << "a record with id 0xFF is not placed";
}

TEST(OverviewSpriteFrame, the_drawing_stops_at_entry_40) {
    KitMachine m(sprites_program());
    prepare_sprites(m);
    for (int i = 0; i < 18; i++) {
        m.poke(record(i, 3), {0x04});
        m.poke((uint16_t)(kAnswers + 4 * i), {0x04, 0x20, 0x30, 0x00});
    }
    ASSERT_TRUE(m.call("func_0f_4fc8"));
    Bytes oam(0xA8, kFilled);
    int index = 13;
    for (int i = 0; i < 18; i++) index = draw_expected(oam, 4, 0x20, 0x30, index);
    EXPECT_EQ(index, 40);
    EXPECT_EQ(read(m, kOam, 0xA8), oam);
    EXPECT_EQ(m.get8("map_oam_index"), 40);
    EXPECT_EQ(m.call_count("func_0f_5044"), 18);
}

// ---------------------------------------------------------------------------------------------
// The animation step, frame by frame.

const int kPhaseRecords[6] = {4, 5, 6, 7, 8, 9};
const uint8_t kPhaseIds[6] = {0x02, 0xFF, 0x03, 0x04, 0xFF, 0x02};

Bytes phase_ids(const KitMachine& m) {
    Bytes out;
    for (int r : kPhaseRecords) out.push_back(m.peek(record(r, 3)));
    return out;
}

Bytes phase_ids_of(uint8_t phase) {
    Bytes out;
    for (uint8_t id : kPhaseIds) out.push_back(id == 0xFF ? 0xFF : (uint8_t)(phase + 2));
    return out;
}

TEST(OverviewSpriteAnimation, records_4_to_9_take_the_next_phase_on_every_8th_frame) {
    const std::pair<uint8_t, uint8_t> steps[] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {0x80, 0}, {0xFF, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first);
        KitMachine m(sprites_program());
        prepare_sprites(m, 0x00);
        m.set8("map_sprite_phase", step.first);
        for (int k = 0; k < 6; k++) m.poke(record(kPhaseRecords[k], 3), {kPhaseIds[k]});
        for (int f = 1; f < 8; f++) {
            ASSERT_TRUE(frame_step(m));
            EXPECT_EQ(phase_ids(m), Bytes(kPhaseIds, kPhaseIds + 6)) << "frame " << f;
        }
        ASSERT_TRUE(frame_step(m));
        EXPECT_EQ(m.get8("map_sprite_phase"), step.second);
        EXPECT_EQ(phase_ids(m), phase_ids_of(step.second));
    }
    // A longer run: 2, 3, 4, 2 in turn.
    KitMachine m(sprites_program());
    prepare_sprites(m, 0x00);
    m.set8("map_sprite_phase", 0);
    for (int k = 0; k < 6; k++) m.poke(record(kPhaseRecords[k], 3), {kPhaseIds[k]});
    for (uint8_t phase : {1, 2, 0, 1}) {
        for (int f = 0; f < 8; f++) ASSERT_TRUE(frame_step(m));
        EXPECT_EQ(phase_ids(m), phase_ids_of(phase));
    }
}

struct GlideCase {
    uint8_t counter;  // map_glide_counter before
    uint8_t x, x_after;
};

TEST(OverviewSpriteAnimation, records_1_to_3_glide_by_bit_6_of_the_new_count_on_every_4th_frame) {
    const GlideCase cases[] = {
        {0x3F, 0xFF, 0x00}, {0x7F, 0x00, 0xFF}, {0xBF, 0x41, 0x42}, {0x00, 0x41, 0x40}, {0xFF, 0x41, 0x40},
    };
    for (const GlideCase& c : cases) {
        SCOPED_TRACE(c.counter);
        KitMachine m(sprites_program());
        prepare_sprites(m, 0x00);
        m.set8("map_glide_counter", c.counter);
        for (int r = 1; r <= 3; r++) m.poke(record(r), {(uint8_t)(0x30 + r), (uint8_t)(c.x + r - 1), 0x50});
        for (int f = 1; f < 4; f++) ASSERT_TRUE(frame(m));
        for (int r = 1; r <= 3; r++) EXPECT_EQ(m.peek(record(r, 1)), (uint8_t)(c.x + r - 1)) << "before the 4th frame";
        ASSERT_TRUE(frame(m));
        EXPECT_EQ(m.get8("map_glide_counter"), (uint8_t)(c.counter + 1));
        for (int r = 1; r <= 3; r++) {
            EXPECT_EQ(m.peek(record(r, 1)), (uint8_t)(c.x_after + r - 1)) << "record " << r;
            EXPECT_EQ(m.peek(record(r, 0)), 0x30 + r) << "byte 0 kept";
            EXPECT_EQ(m.peek(record(r, 2)), 0x50);
        }
    }
}

// Records 16 and 17 after a frame: id, x and y of each.
Bytes twinkle(const KitMachine& m) {
    return {m.peek(record(16, 3)), m.peek(record(16, 1)), m.peek(record(16, 2)),
            m.peek(record(17, 3)), m.peek(record(17, 1)), m.peek(record(17, 2))};
}

// The divider setting that makes the first DIV read of the frame after prepare_sprites(counter)
// give `value`: one run with the counter at 0 shows how far the read lies from the setting.
uint16_t divider_for_first_read(uint8_t value, uint8_t counter) {
    KitMachine probe(sprites_program());
    prepare_sprites(probe, counter);
    probe.set_divider(0x0000);
    EXPECT_TRUE(frame(probe));
    if (probe.timer_reads().empty()) return 0;
    uint8_t seen = probe.timer_reads()[0].value;
    return (uint16_t)(((value - seen) & 0xFF) << 8);
}

TEST(OverviewSpriteAnimation, a_twinkle_starts_on_div_and_0x72_zero_and_shows_twice_at_drawn_places) {
    // No start: one DIV read, AND 0x72 not 0.
    {
        uint16_t divider = divider_for_first_read(0x02, 0x03);
        KitMachine m(sprites_program());
        prepare_sprites(m, 0x03);
        m.poke(record(16), {0x00, 0x11, 0x12, 0x0A});
        m.poke(record(17), {0x00, 0x21, 0x22, 0x0A});
        m.set_divider(divider);
        ASSERT_TRUE(frame(m));
        ASSERT_EQ(m.timer_reads().size(), 1u);
        EXPECT_EQ(m.timer_reads()[0].value, 0x02);
        EXPECT_EQ(m.get8("map_twinkle_timer"), 0x00);
        EXPECT_EQ(twinkle(m), (Bytes{0x0A, 0x11, 0x12, 0x0A, 0x21, 0x22}));
    }
    // A start: shown, hidden, shown, hidden on the 4th frames, then a new start test.
    uint16_t divider = divider_for_first_read(0x8D, 0x03);
    KitMachine m(sprites_program());
    prepare_sprites(m, 0x03);
    m.poke(record(16), {0x00, 0x11, 0x12, 0x0A});
    m.poke(record(17), {0x00, 0x21, 0x22, 0x0A});
    m.set_divider(divider);
    size_t seen = 0;
    Bytes places = {0x11, 0x12, 0x21, 0x22};
    for (int quarter = 0; quarter < 5; quarter++) {
        SCOPED_TRACE(quarter);
        if (quarter > 0)
            for (int f = 0; f < 3; f++) {
                ASSERT_TRUE(frame(m));
                EXPECT_EQ(m.timer_reads().size(), seen) << "no DIV read between the 4th frames";
            }
        ASSERT_TRUE(frame(m));
        std::vector<KitBusAccess> reads = m.timer_reads();
        reads.erase(reads.begin(), reads.begin() + (long)seen);
        seen = m.timer_reads().size();
        if (quarter == 0) {
            ASSERT_EQ(reads.size(), 3u);
            EXPECT_EQ(reads[0].value, 0x8D);
            reads.erase(reads.begin());
        }
        if (quarter == 4) {
            EXPECT_GE(reads.size(), 1u) << "idle again: a new start test";
            continue;
        }
        bool shown = quarter % 2 == 0;
        EXPECT_EQ(m.get8("map_twinkle_timer"), 3 - quarter);
        if (shown) {
            ASSERT_EQ(reads.size(), 2u);
            int a = reads[0].value & 0x0E, b = (reads[1].value & 0xE0) >> 4;
            places = {(uint8_t)(0xA0 + a), (uint8_t)(0xA1 + a), (uint8_t)(0xB0 + b), (uint8_t)(0xB1 + b)};
        } else {
            EXPECT_EQ(reads.size(), 0u);
        }
        uint8_t id = shown ? 0x0A : 0xFF;
        EXPECT_EQ(twinkle(m), (Bytes{id, places[0], places[1], id, places[2], places[3]}));
    }
}

struct SweepSeen {
    uint8_t x, id;
};

TEST(OverviewSpriteAnimation, the_sweep_goes_left_and_back_and_ends_one_pixel_right) {
    // The step alone, on frames that are neither 4th nor 8th: the sweep runs on every frame.
    KitMachine m(sprites_program());
    prepare_sprites(m, 0x01);
    const uint8_t x0 = 0x80;
    m.poke(record(14), {0x00, x0, 0x40, 0x05});
    m.set8("map_sweep_counter", 0x01);
    std::vector<SweepSeen> by_s(256);
    for (int f = 0; f < 255; f++) {
        ASSERT_TRUE(m.call("func_0f_4e6b"));
        by_s[m.get8("map_sweep_counter")] = {m.peek(record(14, 1)), m.peek(record(14, 3))};
    }
    EXPECT_EQ(m.get8("map_sweep_counter"), 0x00) << "the counter wrapped: the sweep is over";
    struct Point {
        int s;
        uint8_t x, id;
    };
    const Point points[] = {
        {0x02, (uint8_t)(x0 - 0x01), 0x05}, {0x0F, (uint8_t)(x0 - 0x0E), 0x05}, {0x10, (uint8_t)(x0 - 0x0F), 0x06},
        {0x1A, (uint8_t)(x0 - 0x19), 0x08}, {0x22, (uint8_t)(x0 - 0x21), 0x05}, {0x2B, (uint8_t)(x0 - 0x2A), 0x06},
        {0x2C, (uint8_t)(x0 - 0x29), 0x05}, {0x40, (uint8_t)(x0 - 0x15), 0x05}, {0x57, (uint8_t)(x0 + 0x02), 0x05},
        {0x00, (uint8_t)(x0 + 0x01), 0x05},  // the wrap frame: one more step left
    };
    for (const Point& p : points) {
        EXPECT_EQ(by_s[p.s].x, p.x) << "s " << p.s;
        EXPECT_EQ(by_s[p.s].id, p.id) << "s " << p.s;
    }
    for (int s = 0x58; s <= 0xFF; s++) {
        EXPECT_EQ(by_s[s].x, (uint8_t)(x0 + 2)) << "s " << s << ": the figure stands";
        EXPECT_EQ(by_s[s].id, 0x05) << "s " << s;
    }
    for (int f = 0; f < 4; f++) ASSERT_TRUE(frame(m));
    EXPECT_EQ(m.peek(record(14, 1)), (uint8_t)(x0 + 1)) << "idle: nothing moves";
}

struct RevealCase {
    uint8_t x;      // record 14's x after the step
    int shown;      // how many of records 10, 11, 12, 13, 15 show (from the first)
};

TEST(OverviewSpriteAnimation, the_row_behind_the_sweeping_figure_shows_by_its_distance) {
    const RevealCase cases[] = {{0x58, 5}, {0x60, 5}, {0x68, 4}, {0x70, 3}, {0x78, 2}, {0x80, 1},
                                {0x88, 0}, {0x90, 0}, {0x50, 0}};
    const int row[5] = {10, 11, 12, 13, 15};
    for (const RevealCase& c : cases) {
        SCOPED_TRACE(c.x);
        KitMachine m(sprites_program());
        prepare_sprites(m, 0x01);
        m.poke(record(14), {0x00, (uint8_t)(c.x + 1), 0x40, 0x05});
        for (int r : row) m.poke(record(r, 3), {0x0B});
        m.set8("map_sweep_counter", 0x01);
        ASSERT_TRUE(frame(m));
        EXPECT_EQ(m.peek(record(14, 1)), c.x);
        for (int k = 0; k < 5; k++) EXPECT_EQ(m.peek(record(row[k], 3)), k < c.shown ? 0x0B : 0xFF) << "record " << row[k];
    }
}

// ---------------------------------------------------------------------------------------------
// The background map from the tile buffer.

uint8_t buffer_tile(int row, int col) { return (uint8_t)(row * 29 + col * 3 + (row >> 2)); }

void fill_buffer(KitMachine& m) {
    Bytes buffer(0x1000);
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 64; c++) buffer[64 * r + c] = buffer_tile(r, c);
    m.poke(0xB000, buffer);
}

// The map the view (x, y) shows: background row (y mod 256) / 8 + k holds buffer row y / 8 + k,
// column likewise, each wrapping in its own size.
Bytes window(uint16_t x, uint16_t y) {
    Bytes map(0x400);
    for (int k = 0; k < 32; k++)
        for (int j = 0; j < 32; j++)
            map[32 * (((y & 0xFF) / 8 + k) & 31) + (((x & 0xFF) / 8 + j) & 31)] =
                buffer_tile((y / 8 + k) & 63, (x / 8 + j) & 63);
    return map;
}

struct View {
    uint16_t x, y;
};
const View kViews[] = {{0x01F8, 0x0000}, {0x0100, 0x0100}, {0x0133, 0x01C7}};

KitProgram& map_program() { return world_map_program(); }

TEST(OverviewBackgroundMap, the_view_window_of_the_buffer_fills_the_whole_map_one_far_copy_a_tile) {
    for (const View& v : kViews) {
        SCOPED_TRACE(v.x);
        KitMachine m(map_program());
        prepare_world_map(m);
        m.each([](OTContext* c) { ot_write8(c, 0xFF40, 0x00); });  // the display off
        fill_buffer(m);
        m.fill(0x9800, 0x400, 0x00);
        m.set16("map_view_x", v.x);
        m.set16("map_view_y", v.y);
        m.set_registers({{"ime", 1}});
        m.log_bus({{0x3000, 0x3000}});
        ASSERT_TRUE(m.call("func_0f_7275"));
        EXPECT_EQ(read(m, 0x9800, 0x400), window(v.x, v.y));
        int to_0d = 0, to_0f = 0;
        for (const KitBusAccess& a : m.bus_log()) {
            if (a.write && a.value == 0x0D) to_0d++;
            if (a.write && a.value == 0x0F) to_0f++;
        }
        EXPECT_EQ(to_0d, 1024) << "one far copy a tile";
        EXPECT_EQ(to_0f, 1024);
        EXPECT_EQ(m.t->ime, 0) << "the far copies leave interrupts off";
    }
}

// ---------------------------------------------------------------------------------------------
// The status display alone, in both forms of its digit masks.

constexpr uint16_t kStatusTemplate = 0x7251;

KitProgram& status_program(int form) {
    static KitProgram prog[2];
    static bool built[2] = {false, false};
    if (!built[form]) {
        KitCart cart = world_map_cart();
        cart.data.push_back(tagged_rom(0x0F, kStatusTemplate, kStatusTemplate + 0x24));
        EXPECT_TRUE(prog[form].build(cart));
        prog[form].hold_alternative(form, {"body_0f_7156"});
        built[form] = true;
    }
    return prog[form];
}

struct StatusCase {
    uint8_t lives, ones_tens, hundreds;
    uint8_t tiles[5];  // entries 6, 7, 10, 11, 12
};

TEST(OverviewStatusDisplay, the_template_goes_to_entries_4_to_12_with_five_digit_tiles) {
    const StatusCase cases[] = {
        {0x05, 0x99, 0x09, {0x70, 0x75, 0x79, 0x79, 0x79}},
        {0x05, 0x99, 0x19, {0x70, 0x75, 0x79, 0x79, 0x79}},  // only the hundreds byte's low nibble
        {0x42, 0x38, 0x07, {0x74, 0x72, 0x77, 0x73, 0x78}},
        {0x90, 0x01, 0xF0, {0x79, 0x70, 0x70, 0x70, 0x71}},
    };
    for (int form : {0, 1})
        for (const StatusCase& c : cases) {
            SCOPED_TRACE(form);
            SCOPED_TRACE(c.lives);
            KitMachine m(status_program(form));
            prepare_world_map(m);
            m.each([](OTContext* ctx) { ot_write8(ctx, 0xFF40, 0x00); });
            m.fill(kOam, 0xA0, kFilled);
            m.fill(0x9C00, 0x80, 0x5A);
            m.set8("lives", c.lives);
            m.poke(0xA262, {c.ones_tens, c.hundreds});
            ASSERT_TRUE(m.call("func_0f_7203"));
            Bytes oam(0xA0, kFilled);
            for (int k = 0; k < 0x24; k++) oam[0x10 + k] = rom_tag(0x0F, (uint16_t)(kStatusTemplate + k));
            const int tile_at[5] = {0x1A, 0x1E, 0x2A, 0x2E, 0x32};
            for (int k = 0; k < 5; k++) oam[tile_at[k]] = c.tiles[k];
            EXPECT_EQ(read(m, kOam, 0xA0), oam) << "entries 4, 5, 8 and 9 as the template";
            Bytes rows(0x80, 0x5A);
            for (int k = 0; k < 0x40; k++) rows[k] = 0xE1;
            EXPECT_EQ(read(m, 0x9C00, 0x80), rows);
            EXPECT_EQ(m.target_a, 0xE1);
            EXPECT_EQ(m.t->c, 0x00);
            EXPECT_EQ(m.pair("hl"), 0x9C40);
        }
}

// ---------------------------------------------------------------------------------------------
// The set-up.

constexpr uint16_t kFigureTile = 0xA102;  // the figure stand-in's mark in entry 0

KitProgram& set_up_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        WorldMapCart c;
        c.code["func_0f_4901"] = "ld a,0x49\nld (oam_shadow+2),a\nei\nret";
        c.code["func_04_4030"] = "ld a,(music_request)\nld (0xDC91),a\nret";
        c.code["func_0f_6aff"] = "jp func_01c5";  // the map's VBlank effects: straight to the tail
        KitCart cart = world_map_cart(c);
        cart.data.push_back(tagged_rom(0x0D, 0x4000));
        cart.data.push_back(tagged_rom(0x0F, kStatusTemplate, kStatusTemplate + 0x24));
        Bytes records(0x48);
        for (int k = 0; k < 0x48; k++) records[k] = k % 4 == 3 ? 0xFF : (uint8_t)k;
        cart.data.push_back({0x0F, 0x4BFD, records});  // every overview record hidden
        Bytes flags;
        for (int k = 0; k < 6; k++) flags.insert(flags.end(), {0x48, 0xA8});  // a cleared flag byte
        cart.data.push_back({0x0F, 0x4E37, flags});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

// The tile of buffer row r, column c, from its quadrant of bank 0x0D.
uint8_t quadrant_tile(int r, int c) {
    uint16_t base = r < 32 ? (c < 32 ? 0x7000 : 0x7400) : (c < 32 ? 0x7800 : 0x7C00);
    return rom_tag(0x0D, (uint16_t)(base + 32 * (r & 31) + (c & 31)));
}

// The set-up called with the display on, interrupts on (VBlank in IE), world-map state 0x0C.
void run_set_up(KitMachine& m, uint8_t node, View view) {
    WorldMapScene scene;
    scene.node = node, scene.submode = 0x03, scene.input_lock = 1, scene.action_busy = 1;
    prepare_world_map(m, scene);
    m.each([](OTContext* c) { ot_write8(c, 0xFF40, 0x00); });
    put_oam_dma_routine(m);
    m.set16("lookup_x", view.x);
    m.set16("lookup_y", view.y);
    m.set8("lives", 0x05);
    m.poke(0xA262, {0x99, 0x19});  // 999, a high nibble in the hundreds byte
    m.set8("palette_bg", 0xE4);
    m.set8("map_sweep_counter", 0x05);
    m.set8("map_twinkle_timer", 0x02);
    m.set8("map_step_pacing", 0x92);
    m.set8("music_request", 0x33);
    m.fill(kOam, 0xA0, kFilled);
    m.fill(0x9C00, 0x80, 0x5A);
    m.poke(kTickSaw, {0x00});
    m.each([](OTContext* c) { ot_write8(c, 0xFF40, 0x91); });
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    m.set_registers({{"ime", 1}});
    m.clear_calls();
    m.log_bus({{0xFF40, 0xFF40}, {kFigureTile, kFigureTile}, {0xA785, 0xA785}, {0x8000, 0x8000}, {0xA468, 0xA468}});
}

// Where in the log: the first access that matches.
int find(const std::vector<KitBusAccess>& log, uint16_t address, int value) {
    for (size_t k = 0; k < log.size(); k++)
        if (log[k].address == address && log[k].write && (value < 0 || log[k].value == value)) return (int)k;
    return -1;
}
int count(const std::vector<KitBusAccess>& log, uint16_t address) {
    int n = 0;
    for (const KitBusAccess& a : log) n += a.address == address && a.write;
    return n;
}

// The order on the bus log: the display off first, the tile copy, the display on, the music;
// the VBlank left pending by the display-off service runs once, taken at the figure's EI before
// the tile copy, or (no figure on nodes 0x17 and 0x18) only at the final EI.
void check_interrupt_order(KitMachine& m, uint8_t node) {
    const std::vector<KitBusAccess>& log = m.bus_log();
    int off = find(log, 0xFF40, -1), figure = find(log, kFigureTile, 0x49), vblank = find(log, 0xA785, 0x01);
    int tiles = find(log, 0x8000, -1), on = find(log, 0xFF40, 0xE3), music = find(log, 0xA468, 0x06);
    ASSERT_GE(off, 0);
    EXPECT_EQ(log[off].value & 0x80, 0x00) << "the display goes off first";
    EXPECT_EQ(count(log, 0xA785), 1) << "one VBlank";
    EXPECT_EQ(m.call_count("func_0f_6aff"), 1);
    ASSERT_GE(vblank, 0);
    EXPECT_LT(off, tiles);
    EXPECT_LT(tiles, on);
    EXPECT_LT(on, music);
    if (node != 0x17 && node != 0x18) {
        EXPECT_EQ(m.call_count("func_0f_4901"), 1);
        EXPECT_LT(off, figure);
        EXPECT_LT(figure, vblank) << "taken at the figure's EI";
        EXPECT_LT(vblank, tiles) << "before the tile copy";
        EXPECT_EQ(m.peek(kFigureTile), 0x49);
    } else {
        EXPECT_EQ(m.call_count("func_0f_4901"), 0);
        EXPECT_EQ(figure, -1);
        EXPECT_GT(vblank, music) << "taken only at the final EI";
        EXPECT_EQ(read(m, kOam, 0x10), Bytes(0x10, 0x00)) << "no figure";
    }
}

TEST(OverviewSetUp, builds_the_screen_around_the_view_and_turns_the_display_on) {
    const View view = kViews[2];
    KitMachine m(set_up_program());
    run_set_up(m, 0x10, view);
    ASSERT_TRUE(m.call("func_0f_7156"));
    check_interrupt_order(m, 0x10);

    EXPECT_EQ(m.target_a, 0x06);
    EXPECT_EQ(m.t->ime, 1);
    EXPECT_EQ(m.bank(), 0x0F);
    EXPECT_EQ(m.get8("WY"), 0x88);
    EXPECT_EQ(m.get8("WX"), 0x50);
    EXPECT_EQ(m.get8("LCDC"), 0xE3);
    EXPECT_EQ(m.peek(kTickSaw), 0xFF) << "all sound stopped before the set-up";
    EXPECT_EQ(m.call_count("func_04_4030"), 1);
    EXPECT_EQ(m.get8("music_request"), 0x06);
    EXPECT_EQ(m.get8("palette_bg"), 0x00);
    EXPECT_EQ(m.get8("scroll_y"), 0xC7);
    EXPECT_EQ(m.get8("scroll_x"), 0x33);
    for (const char* name : {"map_submode", "map_input_lock", "map_sweep_counter", "map_action_busy",
                             "map_twinkle_timer", "map_step_pacing"})
        EXPECT_EQ(m.get8(name), 0x00) << name;
    EXPECT_EQ(m.get16("map_view_x"), view.x);
    EXPECT_EQ(m.get16("map_view_y"), view.y);

    // Sprites: the figure's mark in entry 0, the status display in 4-12, nothing else.
    Bytes oam(0xA0, 0x00);
    oam[2] = 0x49;
    for (int k = 0; k < 0x24; k++) oam[0x10 + k] = rom_tag(0x0F, (uint16_t)(kStatusTemplate + k));
    oam[0x1A] = 0x70, oam[0x1E] = 0x75, oam[0x2A] = 0x79, oam[0x2E] = 0x79, oam[0x32] = 0x79;
    EXPECT_EQ(read(m, kOam, 0xA0), oam);

    // Video memory, read with the display off.
    m.each([](OTContext* c) { ot_write8(c, 0xFF40, 0x00); });
    Bytes tiles(0x1800);
    for (int k = 0; k < 0x1800; k++) tiles[k] = rom_tag(0x0D, (uint16_t)(0x4000 + k));
    EXPECT_EQ(read(m, 0x8000, 0x1800), tiles);
    Bytes window_rows(0x80, 0x5A);
    for (int k = 0; k < 0x40; k++) window_rows[k] = 0xE1;
    EXPECT_EQ(read(m, 0x9C00, 0x80), window_rows);

    Bytes buffer(0x1000);
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 64; c++) buffer[64 * r + c] = quadrant_tile(r, c);
    EXPECT_EQ(read(m, 0xB000, 0x1000), buffer);

    // The background map: the view's window, except the ring of edge strips around it.
    Bytes map = read(m, 0x9800, 0x400);
    int c0 = (view.x & 0xFF) / 8, r0 = (view.y & 0xFF) / 8;
    int mismatches = 0;
    for (int k = 0; k < 32; k++)
        for (int j = 0; j < 32; j++) {
            int row = (r0 + k) & 31, col = (c0 + j) & 31;
            bool ring = ((k == 31 || k == 18) && j < 20) || ((j == 31 || j == 20) && (k < 19 || k == 31));
            if (ring) continue;
            mismatches += map[32 * row + col] != quadrant_tile((view.y / 8 + k) & 63, (view.x / 8 + j) & 63);
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(OverviewSetUp, without_the_figure_the_pending_vblank_waits_for_the_final_ei) {
    for (uint8_t node : {0x17, 0x18}) {
        SCOPED_TRACE(node);
        KitMachine m(set_up_program());
        run_set_up(m, node, kViews[0]);
        ASSERT_TRUE(m.call("func_0f_7156"));
        check_interrupt_order(m, node);
    }
}

}  // namespace
