// The per-frame handlers of area screens 1, 2, 5 and 8 (0F:58E6, 0F:5A2D with its record count-up
// 0F:5ADF, 0F:5DD3, 0F:5D8C), run frame by frame through the world map's frame 0F:4000, which
// steps the map's counters first. The tables of bank 0x0F they read (0F:5A16-5A2C and the path
// table 0F:6227) are the test's own; the sprite-list writer 18:509B notes each record it is given,
// the tile-block drawer 18:5147 and the node check 0F:438C are logged returns. Translated and
// interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;
using Events = std::vector<std::string>;

constexpr uint16_t kRecords = 0xA6B5;  // map_sprite_records, record r at +3r
constexpr uint16_t kBlock0 = 0xA7D2;   // the block ids of map_block_list entries 0 and 1
constexpr uint16_t kBlock1 = 0xA7D5;
constexpr uint16_t kSound = 0xA460;    // sfx_request_pulse
constexpr uint16_t kNotes = 0xDC00;    // writer calls: count, then 8 bytes per call from +0x10

// A record is three bytes in the order X, Y, id, so record 9 has its X at 0xA6B5 + 27 = 0xA6D0,
// its Y at 0xA6D1 and its id at 0xA6D2. The sixteen records the helpers handle fill 0x30 bytes.
uint16_t rec_x(int r) { return uint16_t(kRecords + 3 * r); }
uint16_t rec_y(int r) { return uint16_t(kRecords + 3 * r + 1); }
uint16_t rec_id(int r) { return uint16_t(kRecords + 3 * r + 2); }

// The test's tables: record 2's id offsets of area 1 (4 n for group n), record 0's and record 1's
// ids of area 1, and the path table, whose entries not named here move by 0x77.
const Bytes kOffsets = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28};
// program() lays the three tables end to end from 0F:5A16: eleven offsets, then these eight ids
// from 0F:5A21, then the four of kIds1 from 0F:5A29 to 0F:5A2C. Changing the length of one moves
// those behind it away from where the handler reads them.
const Bytes kIds0 = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
const Bytes kIds1 = {0x50, 0x51, 0x52, 0x53};
// A step byte holds X in its high nibble and Y in its low one, each as sign and magnitude: bit 3
// means left or up, bits 0-2 the distance. 0xB0 is therefore three left, not five as in two's
// complement, and 0x88 moves by nothing yet still carries the left sign in bit 7, which the facing
// check looks at.
Bytes path_table() {
    Bytes t(0x50, 0x77);
    t[0x00] = 0x99;  // one up, one left
    t[0x11] = 0x11;  // one down, one right
    t[0x21] = 0xB0;  // three left
    t[0x31] = 0x0A;  // two up
    t[0x4F] = 0x88;  // no move, facing left
    return t;
}

// The writer's stand-in: one note per call (E, B, C, L, H, current_bank, map_sprite_base), then
// HL, DE and A clobbered.
const char* const kWriterCode =
    "push hl\n"
    "ld hl,0xDC00\n"
    "ld a,(hl)\n"
    "inc (hl)\n"
    "add a,a\n"
    "add a,a\n"
    "add a,a\n"
    "add a,0x10\n"
    "ld l,a\n"
    "ld (hl),e\n"
    "inc hl\n"
    "ld (hl),b\n"
    "inc hl\n"
    "ld (hl),c\n"
    "inc hl\n"
    "pop de\n"
    "ld (hl),e\n"
    "inc hl\n"
    "ld (hl),d\n"
    "inc hl\n"
    "ld a,(current_bank)\n"
    "ld (hl),a\n"
    "inc hl\n"
    "ld a,(map_sprite_base)\n"
    "ld (hl),a\n"
    "ld hl,0x1234\n"
    "ld de,0x5678\n"
    "ld a,0x9A\n"
    "ret";

// The fields stand in the order in which kWriterCode stores its notes; writer_calls() and
// expect_one_pass() both fill them by position, so a reordering has to be made in all of these
// places.
struct WriterCall {
    uint8_t e, b, c;
    uint16_t hl;
    uint8_t bank, base;
    bool operator==(const WriterCall& o) const {
        return e == o.e && b == o.b && c == o.c && hl == o.hl && bank == o.bank && base == o.base;
    }
};
// The casts to int make the bytes print as decimal numbers in a failure message; a uint8_t sent to
// the stream directly would come out as a character.
std::ostream& operator<<(std::ostream& os, const WriterCall& w) {
    return os << "{id " << int(w.e) << " x " << int(w.b) << " y " << int(w.c) << " hl " << w.hl << " bank "
              << int(w.bank) << " base " << int(w.base) << "}";
}

std::vector<WriterCall> writer_calls(KitMachine& m) {
    std::vector<WriterCall> calls;
    for (int n = 0; n < m.peek(kNotes); ++n) {
        uint16_t at = uint16_t(kNotes + 0x10 + 8 * n);
        calls.push_back({m.peek(at), m.peek(at + 1), m.peek(at + 2), uint16_t(m.peek(at + 3) | m.peek(at + 4) << 8),
                         m.peek(at + 5), m.peek(at + 6)});
    }
    return calls;
}

// The cartridge, from form 1 on with the k-th form of every open place of the handlers' listings.
KitProgram& program(int form = 0) {
    // Each form is built on first use and then kept for the whole run, since many cases share it;
    // the state of a case lives in its own KitMachine. The array length bounds the valid forms to
    // 0 and 1 and has to grow with kForms.
    static KitProgram* built[2] = {nullptr, nullptr};
    if (!built[form]) {
        WorldMapCart c;
        c.replace = {"func_0f_438c"};
        c.code["func_18_509b"] = kWriterCode;
        c.code["func_18_5147"] = "ret";
        KitCart cart = world_map_cart(c);
        // The order of these appends fixes the addresses: the ids of record 0 must directly follow
        // the eleven offsets, and those of record 1 must directly follow them.
        Bytes tables = kOffsets;
        tables.insert(tables.end(), kIds0.begin(), kIds0.end());
        tables.insert(tables.end(), kIds1.begin(), kIds1.end());
        cart.data.push_back({0x0F, 0x5A16, tables});
        cart.data.push_back({0x0F, 0x6227, path_table()});
        auto* prog = new KitProgram;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void. A failed build is reported, and the program is cached and returned all the same.
        EXPECT_TRUE(prog->build(cart));
        if (form) prog->hold_alternative(form, {"body_0f_58e6", "body_0f_5d8c"});
        built[form] = prog;
    }
    return *built[form];
}
const int kForms = 2;  // the most forms of an open place

// An area screen as its frame finds it: every record hidden (bases and ids 0xFF), the handler to
// see the frame counter f and map_random_timer t (the frame's counter step adds 1 to the one and
// takes 1 from the other; t from 1 up).
void prepare(KitMachine& m, uint8_t submode, uint8_t f, uint8_t t = 0x10) {
    // The fills and counters below are written after prepare_world_map(), so they win over
    // whatever the scene puts there. Tests in turn store their own records, flags and blocks after
    // calling prepare(), or these fills would wipe them.
    WorldMapScene s;
    s.submode = submode;
    prepare_world_map(m, s);
    m.fill(kRecords, 0x30, 0xFF);
    m.fill(0xA7D0, 0x30, 0xFF);
    // Stored one short, with the byte wrapping: for f = 0x00 it holds 0xFF, and the frame's own
    // step brings it to 0x00 before the handler looks.
    m.set8("map_frame_counter", uint8_t(f - 1));
    // Stored one high for the same reason. A t of 0 cannot be asked for this way: a stored 1
    // counts down to 0 and is reloaded to 0x28, which is what the handler would then see.
    m.set8("map_random_timer", uint8_t(t + 1));
    m.fill(kNotes, 0x100, 0x00);
}

void put_record(KitMachine& m, int r, uint8_t x, uint8_t y, uint8_t id) { m.poke(rec_x(r), {x, y, id}); }

// One frame of the world map, from a fresh writer and call log.
::testing::AssertionResult frame(KitMachine& m) {
    // Clearing the count is enough; older notes stay in memory, but writer_calls() reads no
    // further than the count.
    m.poke(kNotes, {0});
    m.clear_calls();
    return m.call("func_0f_4000");
}

// The frame ended with one sprite pass over the records as they stand: each record whose id is
// not 0xFF drawn in order (through 0x3F75: table 0x62E6, bank 0x18, from entry 4), followed only
// by the node check. Returns the number of records drawn.
size_t expect_one_pass(KitMachine& m) {
    // The expectation is built from the records after the frame, so it holds whatever the handler
    // did to them, and it also shows that nothing changed them once they had been drawn. What the
    // ids and positions should be is for each test to check.
    std::vector<WriterCall> expected;
    for (int r = 0; r < 16; ++r)
        if (m.peek(rec_id(r)) != 0xFF) expected.push_back({m.peek(rec_id(r)), m.peek(rec_x(r)), m.peek(rec_y(r)), 0x62E6, 0x18, 4});
    EXPECT_EQ(writer_calls(m), expected);
    Calls calls = m.calls();
    Calls tail(expected.size(), "func_18_509b");
    tail.push_back("func_0f_438c");
    EXPECT_GE(calls.size(), tail.size());
    // EXPECT_GE does not stop the function, so this guard keeps the iterator arithmetic below from
    // starting before the beginning of a log that is too short.
    if (calls.size() >= tail.size()) {
        EXPECT_EQ(Calls(calls.end() - tail.size(), calls.end()), tail);
        // No writer call may stand before the tail, which rules out a second or partial pass
        // earlier in the frame. The index is added on the left because a subtraction of unsigned
        // sizes could wrap.
        for (size_t i = 0; i + tail.size() < calls.size(); ++i) EXPECT_NE(calls[i], "func_18_509b") << i;
    }
    return expected.size();
}

// The writes of a frame to the watched bytes and the stand-in calls (the call log's count byte),
// in order, up to the frame's sprite pass: "A7D2=21", "sfx=06", "call".
void watch(KitMachine& m) { m.log_bus({{kBlock0, kBlock0}, {kBlock1, kBlock1}, {kSound, kSound}, {0xDE00, 0xDE00}}); }
// Needs watch() before the frame and, as drawn, the result of expect_one_pass() after it: the pass
// leaves one "call" event per drawn record and one for the node check, and exactly that many are
// cut off the end. With 3 records drawn, the last 4 events go.
Events events_before_pass(KitMachine& m, size_t drawn) {
    Events e;
    char s[16];
    for (const KitBusAccess& a : m.bus_log()) {
        if (!a.write) continue;
        if (a.address == 0xDE00) {
            e.push_back("call");
        } else {
            snprintf(s, sizeof s, "%s=%02X", a.address == kSound ? "sfx" : a.address == kBlock0 ? "A7D2" : "A7D5", a.value);
            e.push_back(s);
        }
    }
    size_t pass = drawn + 1;  // the writer calls and the node check
    EXPECT_GE(e.size(), pass);
    if (e.size() >= pass) e.resize(e.size() - pass);
    return e;
}

// ---------------------------------------------------------------------------------------------
// Area 1.

TEST(MapAreaOneHandler, records_0_and_1_take_their_ids_from_the_handlers_counter_every_8_and_4_runs) {
    KitMachine m(program());
    prepare(m, 0x01, 0x01);
    // The first run raises this to 0xF0, and the 72 runs end at 0x37, so the counter wraps from
    // 0xFF to 0x00 at run 16. Record 0's cycle is 8 ids of 8 runs each, 64 in all, so it is seen
    // whole. At 0xF0 the picks are entry 6 (0x46) for record 0 and entry 0 (0x50) for record 1.
    m.set8("map_area_anim_counter", 0xEF);
    for (int run = 0; run < 72; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(frame(m));
        uint8_t k = uint8_t(0xF0 + run);
        ASSERT_EQ(m.get8("map_area_anim_counter"), k);
        EXPECT_EQ(m.peek(rec_id(0)), kIds0[(k >> 3) & 7]);
        EXPECT_EQ(m.peek(rec_id(1)), kIds1[(k >> 2) & 3]);
        expect_one_pass(m);
    }
}

// On frames divisible by 8, bit 5 of f picks the direction: 0x38 has it set, so Y goes from 0x30
// to 0x2F, while 0x18 has it clear and gives 0x31. Y is a plain byte and wraps both ways, 0xFF to
// 0x00 and 0x00 to 0xFF.
TEST(MapAreaOneHandler, record_1_bobs_on_8th_frames_up_while_bit_5_is_set_and_is_not_written_otherwise) {
    struct Case {
        uint8_t f, y, expected;
    };
    const Case cases[] = {
        {0x20, 0x30, 0x2F}, {0x18, 0x30, 0x31}, {0x21, 0x30, 0x30}, {0x38, 0x30, 0x2F},
        {0x40, 0x30, 0x31}, {0x18, 0xFF, 0x00}, {0x60, 0x00, 0xFF}, {0x1F, 0x30, 0x30},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << " f " << int(c.f) << " y " << int(c.y));
            KitMachine m(program(form));
            prepare(m, 0x01, c.f);
            put_record(m, 1, 0x20, c.y, 0xFF);
            // Logging the byte tells a frame that leaves Y alone from one that stores the same
            // value again, which the final value could not show.
            m.log_bus({{rec_y(1), rec_y(1)}});
            ASSERT_TRUE(frame(m));
            EXPECT_EQ(m.peek(rec_y(1)), c.expected);
            int writes = 0;
            for (const KitBusAccess& a : m.bus_log()) writes += a.write;
            EXPECT_EQ(writes, (c.f & 7) == 0 ? 1 : 0);
        }
}

// The index is raised before the table is read, and 0x50 or more restarts at 0. The id is 0x16
// plus the offset for index / 8, plus 3 if bit 7 of the last step is clear. From index 0x10 on an
// odd timer: the index becomes 0x11, its step 0x11 moves one right and one down, and the id is
// 0x08 + 0x16 + 3 = 0x21. Index 0x7C selects entry 15, beyond the eleven offsets, and so lands on
// 0x44 among record 0's ids.
TEST(MapAreaOneHandler, record_2_walks_the_path_on_odd_timer_frames_and_faces_by_its_last_step) {
    struct Case {
        const char* what;
        uint8_t t, index, x, y, last, flag;
        uint8_t e_index, e_x, e_y, e_last, e_id;
    };
    const Case cases[] = {
        {"0x4E steps to 0x4F: 0x88 moves nothing", 0x03, 0x4E, 0x40, 0x60, 0x00, 0x00, 0x4F, 0x40, 0x60, 0x88, 0x24 + 0x16},
        {"0x4F wraps to 0: 0x99, up and left", 0x03, 0x4F, 0x40, 0x60, 0x00, 0x00, 0x00, 0x3F, 0x5F, 0x99, 0x00 + 0x16},
        {"0x60 restarts at 0", 0x05, 0x60, 0x40, 0x60, 0x00, 0x00, 0x00, 0x3F, 0x5F, 0x99, 0x00 + 0x16},
        {"0x11: down and right", 0x03, 0x10, 0x40, 0x60, 0x80, 0x00, 0x11, 0x41, 0x61, 0x11, 0x08 + 0x16 + 3},
        {"X 0x01 three left", 0x03, 0x20, 0x01, 0x60, 0x00, 0x00, 0x21, 0xFE, 0x60, 0xB0, 0x10 + 0x16},
        {"Y 0x01 two up", 0x03, 0x30, 0x40, 0x01, 0x80, 0x00, 0x31, 0x40, 0xFF, 0x0A, 0x18 + 0x16 + 3},
        {"even timer: no step, last step 0x80 faces left", 0x02, 0x20, 0x40, 0x60, 0x80, 0x00, 0x20, 0x40, 0x60, 0x80, 0x10 + 0x16},
        {"even timer: last step 0x7F faces right", 0x02, 0x20, 0x40, 0x60, 0x7F, 0x00, 0x20, 0x40, 0x60, 0x7F, 0x10 + 0x16 + 3},
        {"the reload to 0x28 is even", 0x28, 0x20, 0x40, 0x60, 0x00, 0x00, 0x20, 0x40, 0x60, 0x00, 0x10 + 0x16 + 3},
        {"an unset index 0x7C reads 0F:5A25", 0x02, 0x7C, 0x40, 0x60, 0x00, 0x00, 0x7C, 0x40, 0x60, 0x00, 0x44 + 0x16 + 3},
        {"0xA851 marked: walks on hidden", 0x03, 0x10, 0x40, 0x60, 0x00, 0x80, 0x11, 0x41, 0x61, 0x11, 0xFF},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << ": " << c.what);
            KitMachine m(program(form));
            prepare(m, 0x01, 0x01, c.t);
            // Replaces the 0x29 that prepare() stored, so that the timer reaches 0x28 through its
            // reload and not by an ordinary count down.
            if (c.t == 0x28) m.set8("map_random_timer", 0x01);
            m.set8("map_path_index_b", c.index);
            m.set8("map_path_last_step", c.last);
            m.set8("progress_flags_a851", c.flag);
            // The id starts as 0x00, so the 0xFF expected in the marked case has to be stored by
            // the handler and is not left over from prepare().
            put_record(m, 2, c.x, c.y, 0x00);
            ASSERT_TRUE(frame(m));
            EXPECT_EQ(m.get8("map_path_index_b"), c.e_index);
            EXPECT_EQ(m.peek(rec_x(2)), c.e_x);
            EXPECT_EQ(m.peek(rec_y(2)), c.e_y);
            EXPECT_EQ(m.get8("map_path_last_step"), c.e_last);
            EXPECT_EQ(m.peek(rec_id(2)), c.e_id);
            expect_one_pass(m);
        }
}

// Node 0x2C counts block 0 up to 0x27 and node 0x2F counts block 1 up to 0x2F. Reaching the end
// stores 0xFF instead of the end value: 0x26 + 1 is 0x27, so the entry is emptied. The order of
// effects differs too: a plain step stores, redraws, then sounds 0x06, while an arrival sounds
// 0x15 first, then stores and redraws. Any nonzero event value in the table, 0x01 or 0xFF, lets
// the count run.
TEST(MapAreaOneHandler, pending_block_events_count_the_blocks_of_nodes_0x2C_and_0x2F_on_8th_frames) {
    struct Case {
        const char* what;
        uint8_t node, f, event, flag_e, flag_f, id0, id1;
        uint8_t e_id0, e_id1;
        Events events;
    };
    const Events none;
    const Case cases[] = {
        {"0x2C: 0x20 steps", 0x2C, 0x08, 0xFF, 0x00, 0x00, 0x20, 0x20, 0x21, 0x20, {"A7D2=21", "call", "sfx=06"}},
        {"0x2C: 0x26 arrives", 0x2C, 0x10, 0x01, 0x00, 0x00, 0x26, 0x20, 0xFF, 0x20, {"sfx=15", "A7D2=FF", "call"}},
        {"0x2C: 0x27 stays", 0x2C, 0x08, 0xFF, 0x00, 0x00, 0x27, 0x20, 0x27, 0x20, none},
        {"0x2C: an empty entry stays", 0x2C, 0x08, 0xFF, 0x00, 0x00, 0xFF, 0x20, 0xFF, 0x20, none},
        {"0x2C: 0xA86E marked", 0x2C, 0x08, 0xFF, 0x80, 0x00, 0x20, 0x20, 0x20, 0x20, none},
        {"0x2C: 0xA86F marked does not matter", 0x2C, 0x08, 0xFF, 0x00, 0x80, 0x20, 0x20, 0x21, 0x20, {"A7D2=21", "call", "sfx=06"}},
        {"0x2C: no event", 0x2C, 0x08, 0x00, 0x00, 0x00, 0x20, 0x20, 0x20, 0x20, none},
        {"0x2C: not an 8th frame", 0x2C, 0x0C, 0xFF, 0x00, 0x00, 0x20, 0x20, 0x20, 0x20, none},
        {"0x2F: 0x20 steps", 0x2F, 0x08, 0xFF, 0x00, 0x00, 0x20, 0x20, 0x20, 0x21, {"A7D5=21", "call", "sfx=06"}},
        {"0x2F: 0x2E arrives", 0x2F, 0x08, 0xFF, 0x00, 0x00, 0x26, 0x2E, 0x26, 0xFF, {"sfx=15", "A7D5=FF", "call"}},
        {"0x2F: 0x2F stays", 0x2F, 0x08, 0xFF, 0x00, 0x00, 0x20, 0x2F, 0x20, 0x2F, none},
        {"0x2F: 0xA86F marked", 0x2F, 0x08, 0xFF, 0x00, 0x80, 0x20, 0x20, 0x20, 0x20, none},
        {"another node", 0x30, 0x08, 0xFF, 0x00, 0x00, 0x20, 0x20, 0x20, 0x20, none},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << ": " << c.what);
            KitMachine m(program(form));
            prepare(m, 0x01, c.f);
            m.set8("map_node", c.node);
            m.set8("map_block_event", c.event);
            // These two calls reach 0xA86E and 0xA86F, the bytes named in the cases. Each blocks
            // the count of one node: 0xA86E that of 0x2C, 0xA86F that of 0x2F.
            set_node_flag(m, 0x26, c.flag_e);
            set_node_flag(m, 0x27, c.flag_f);
            m.poke(kBlock0, {c.id0});
            m.poke(kBlock1, {c.id1});
            // Set up after the starting block ids are in place and just before the frame whose
            // writes are to be listed.
            watch(m);
            ASSERT_TRUE(frame(m));
            EXPECT_EQ(m.peek(kBlock0), c.e_id0);
            EXPECT_EQ(m.peek(kBlock1), c.e_id1);
            size_t drawn = expect_one_pass(m);
            EXPECT_EQ(events_before_pass(m, drawn), c.events);
            EXPECT_EQ(m.call_count("func_18_5147"), c.events.empty() ? 0 : 1);
        }
}

// ---------------------------------------------------------------------------------------------
// Area 2.

TEST(MapAreaTwoHandler, every_tenth_run_record_2_swings_a_step_by_bit_4_of_the_swing_count) {
    // The divider is raised first and compared with ten as a lower bound: 0x0A becomes 0x0B and
    // still triggers, 0xFE becomes 0xFF and triggers, but 0xFF wraps to 0 and does not. On a
    // trigger the divider is cleared and the step count s goes up. With bit 4 of s set the record
    // moves left and down with ids from 0x5B, otherwise right and up with ids from 0x57: s 0x13
    // gives 0x5B + 3 = 0x5E, s 0x02 gives 0x57 + 2 = 0x59.
    struct Case {
        const char* what;
        uint8_t divider, step, x, y;
        uint8_t e_divider, e_step, e_id, e_x, e_y;
    };
    const Case cases[] = {
        {"0x09: s 0x10, left and down", 0x09, 0x0F, 0x40, 0x60, 0x00, 0x10, 0x5B, 0x3F, 0x61},
        {"0xFE: s 0x20, right and up", 0xFE, 0x1F, 0x40, 0x60, 0x00, 0x20, 0x57, 0x41, 0x5F},
        {"0xFF: 0, no step", 0xFF, 0x0F, 0x40, 0x60, 0x00, 0x0F, 0x99, 0x40, 0x60},
        {"0x05: counts on", 0x05, 0x0F, 0x40, 0x60, 0x06, 0x0F, 0x99, 0x40, 0x60},
        {"s 0x13", 0x09, 0x12, 0x40, 0x60, 0x00, 0x13, 0x5E, 0x3F, 0x61},
        {"s 0x02", 0x0A, 0x01, 0x40, 0x60, 0x00, 0x02, 0x59, 0x41, 0x5F},
        {"the bytes wrap", 0x09, 0x0F, 0x00, 0xFF, 0x00, 0x10, 0x5B, 0xFF, 0x00},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << ": " << c.what);
            KitMachine m(program(form));
            prepare(m, 0x02, 0x01);
            m.set8("map_swing_divider", c.divider);
            m.set8("map_swing_step", c.step);
            put_record(m, 2, c.x, c.y, 0x99);
            ASSERT_TRUE(frame(m));
            EXPECT_EQ(m.get8("map_swing_divider"), c.e_divider);
            EXPECT_EQ(m.get8("map_swing_step"), c.e_step);
            EXPECT_EQ(m.peek(rec_id(2)), c.e_id);
            EXPECT_EQ(m.peek(rec_x(2)), c.e_x);
            EXPECT_EQ(m.peek(rec_y(2)), c.e_y);
            expect_one_pass(m);
        }
}

TEST(MapAreaTwoHandler, record_1_shows_the_timers_bit_1_and_walks_on_its_bit_0_record_0_shows_bits_5_4) {
    // Record 1's id is 4 plus bit 1 of t, and an odd t also takes a path step: t = 0x03 shows 5
    // and moves the index from 0x4F round to 0, whose step goes up and left. Record 0's id is bits
    // 5-4 of slow, so 0xCF gives 0; in the last row 0xEF would give 2, but the marked flag hides
    // the record with 0xFF.
    struct Case {
        uint8_t t, slow, flag, index;
        uint8_t e_id1, e_index, e_x, e_y, e_id0;
    };
    const Case cases[] = {
        {0x01, 0x30, 0x00, 0x10, 0x04, 0x11, 0x41, 0x61, 0x03},
        {0x02, 0x10, 0x00, 0x10, 0x05, 0x10, 0x40, 0x60, 0x01},
        {0x03, 0xCF, 0x00, 0x4F, 0x05, 0x00, 0x3F, 0x5F, 0x00},
        {0x04, 0x20, 0x00, 0x4E, 0x04, 0x4E, 0x40, 0x60, 0x02},
        {0x07, 0xEF, 0x80, 0x4E, 0x05, 0x4F, 0x40, 0x60, 0xFF},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << " t " << int(c.t) << " slow " << int(c.slow));
            KitMachine m(program(form));
            prepare(m, 0x02, 0x01, c.t);
            // One run takes the divider from 0 to 1, far from ten, so the swing of record 2 stays
            // out of these cases.
            m.set8("map_swing_divider", 0x00);
            m.set8("map_random_slow", c.slow);
            m.set8("progress_flags", c.flag);
            m.set8("map_path_index", c.index);
            put_record(m, 1, 0x40, 0x60, 0x99);
            ASSERT_TRUE(frame(m));
            EXPECT_EQ(m.peek(rec_id(1)), c.e_id1);
            EXPECT_EQ(m.get8("map_path_index"), c.e_index);
            EXPECT_EQ(m.peek(rec_x(1)), c.e_x);
            EXPECT_EQ(m.peek(rec_y(1)), c.e_y);
            EXPECT_EQ(m.peek(rec_id(0)), c.e_id0);
            expect_one_pass(m);
        }
}

TEST(MapAreaTwoHandler, records_4_to_8_mark_nodes_then_sub_mode_3s_block_count_up_runs_before_the_pass) {
    // The block counts up to 0x1F, where it is replaced by 0xFF: 0x1E sounds 0x15 and empties the
    // entry, while 0x1F itself is left alone. Unlike area 1's own step, this one sounds before it
    // redraws.
    struct Case {
        uint8_t id0, e_id0;
        Events events;
    };
    const Case cases[] = {
        {0x10, 0x11, {"A7D2=11", "sfx=06", "call"}},
        {0x1E, 0xFF, {"sfx=15", "A7D2=FF", "call"}},
        {0x1F, 0x1F, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.id0));
        KitMachine m(program());
        prepare(m, 0x02, 0x08);
        // One byte per record from 4 to 8, where bit 7 alone decides: 0x80 and 0xFF show id 0x0E,
        // 0x7F and 0x00 leave the record hidden. The last byte, 0xA84D, serves record 8 and at the
        // same time hides record 0.
        m.poke(0xA849, {0x80, 0x7F, 0xFF, 0x00, 0x80});
        m.set8("map_block_event", 0xFF);
        m.poke(kBlock0, {c.id0});
        watch(m);
        ASSERT_TRUE(frame(m));
        EXPECT_EQ(m.peek(rec_id(0)), 0xFF);  // 0xA84D marked
        EXPECT_EQ((Bytes{m.peek(rec_id(4)), m.peek(rec_id(5)), m.peek(rec_id(6)), m.peek(rec_id(7)), m.peek(rec_id(8))}),
                  (Bytes{0x0E, 0xFF, 0x0E, 0xFF, 0x0E}));
        EXPECT_EQ(m.peek(kBlock0), c.e_id0);
        size_t drawn = expect_one_pass(m);
        EXPECT_EQ(events_before_pass(m, drawn), c.events);
    }
}

TEST(MapAreaTwoHandler, record_9_counts_up_on_16th_frames_to_0x6D_where_0x15_replaces_the_step_sound) {
    // Both sounds go to the same request byte within one frame, so on reaching 0x6D the later 0x15
    // is the one that remains. An id of 0x6D has finished and 0xFF is hidden; neither counts or
    // sounds. Frame 0x18 is divisible by 8 but not by 16 and does nothing.
    struct Case {
        uint8_t f, id, e_id;
        Events sounds;
    };
    const Case cases[] = {
        {0x10, 0x6C, 0x6D, {"sfx=06", "sfx=15"}},
        {0x10, 0x6D, 0x6D, {}},
        {0x30, 0xFF, 0xFF, {}},
        {0x20, 0x60, 0x61, {"sfx=06"}},
        {0x18, 0x60, 0x60, {}},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << " f " << int(c.f) << " id " << int(c.id));
            KitMachine m(program(form));
            prepare(m, 0x02, c.f);
            put_record(m, 9, 0x30, 0x40, c.id);
            watch(m);
            ASSERT_TRUE(frame(m));
            EXPECT_EQ(m.peek(rec_id(9)), c.e_id);
            // Block writes and other calls are filtered out, so the case judges the order of the
            // sounds alone.
            Events sounds;
            for (const std::string& e : events_before_pass(m, expect_one_pass(m)))
                if (e.rfind("sfx", 0) == 0) sounds.push_back(e);
            EXPECT_EQ(sounds, c.sounds);
        }
    // Its last store ends one byte before the final RET: 0F:5AFE is an operand byte.
    EXPECT_TRUE(kit_operand_bytes(program(), 0x0F, {{0x5AFE, 0x5AFE}}));
}

// ---------------------------------------------------------------------------------------------
// Area 5.

TEST(MapAreaFiveHandler, ids_and_rises_follow_the_frame_counter_and_record_0_runs_while_0xA86D_is_unmarked) {
    KitMachine m(program());
    prepare(m, 0x05, 0x00);
    // Keeps record 9 away from its turning points: it steps on every fourth of these runs, 13
    // times in all, and from 0x80 that reaches neither 0xB0 nor 0xC0 in either direction.
    m.set8("map_drift_x", 0x80);
    for (int run = 0; run < 0x34; ++run) {  // 52 values of f, 5 apart, round the whole cycle
        uint8_t f = uint8_t(5 * run + 3);
        SCOPED_TRACE(::testing::Message() << "f " << int(f));
        // Set anew before each frame, because the frame alone would advance f by 1 and not by 5.
        m.set8("map_frame_counter", uint8_t(f - 1));
        ASSERT_TRUE(frame(m));
        // c is f / 4 modulo 32, so record 8 rises one line every 4 frames over 128 frames, and
        // record 7, using the low four bits, starts again after 64. For f = 0x3F: q = 3 and c =
        // 0x0F, giving Y 0x41 for record 8, Y 0x31 for record 7, and ids 0x2D, 0x31 and, for
        // record 0, 0x27.
        uint8_t q = (f >> 4) & 3, c = (f & 0x7C) >> 2;
        for (int r : {1, 2, 3}) EXPECT_EQ(m.peek(rec_id(r)), 0x2A + q) << r;
        for (int r : {7, 8}) EXPECT_EQ(m.peek(rec_id(r)), 0x2E + q) << r;
        EXPECT_EQ(m.peek(rec_y(8)), 0x50 - c);
        EXPECT_EQ(m.peek(rec_y(7)), 0x40 - (c & 0x0F));
        EXPECT_EQ(m.peek(rec_id(0)), 0x26 + ((f >> 5) & 3));
        EXPECT_EQ(m.peek(kBlock0), 0xFF);
        expect_one_pass(m);
    }
}

TEST(MapAreaFiveHandler, once_0xA86D_is_marked_block_0_takes_0x35_or_0x36_from_the_random_sum_on_16th_frames) {
    const uint8_t sum = 0x5A, fc = 0x33;
    for (int form = 0; form < kForms; ++form) {
        bool seen[2] = {false, false};
        // Sixteen starting points of the divider, 0x100 apart, vary the DIV value that is read, so
        // that both parities of the sum come up; seen[] proves that they did.
        for (uint16_t counter = 0; counter < 0x1000; counter += 0x100) {
            SCOPED_TRACE(::testing::Message() << "form " << form << " counter " << counter);
            KitMachine m(program(form));
            prepare(m, 0x05, 0x10);
            set_node_flag(m, 0x25, 0x80);
            put_record(m, 0, 0x20, 0x30, 0x99);
            m.set8("map_random_sum", sum);
            m.set8("frame_counter", fc);
            m.poke(kBlock0, {0x10});
            m.set_divider(counter);
            ASSERT_TRUE(frame(m));
            // The frame's counter step reads DIV once (the timer is not reloaded); the sum's is the last read.
            std::vector<KitBusAccess> reads = m.timer_reads();
            ASSERT_EQ(reads.size(), 2u);
            // The value is taken from the log and not computed from the starting counter, so the
            // check does not depend on how many cycles pass before the read.
            uint8_t d = reads.back().value;
            // The sum adds DIV, DIV with its nibbles swapped, and the frame counter, modulo 256.
            // With d = 0x00 it is 0x5A + 0x33 = 0x8D, odd, so block 0 becomes 0x36; with d = 0x01
            // it is 0x5A + 0x01 + 0x10 + 0x33 = 0x9E, even, giving 0x35.
            uint8_t expected = uint8_t(sum + d + uint8_t(d << 4 | d >> 4) + fc);
            EXPECT_EQ(m.get8("map_random_sum"), expected);
            EXPECT_EQ(m.peek(kBlock0), 0x35 + (expected & 1));
            seen[expected & 1] = true;
            EXPECT_EQ(m.peek(rec_id(0)), 0x99);
            expect_one_pass(m);
            EXPECT_EQ(m.calls().front(), "func_18_5147");
        }
        EXPECT_TRUE(seen[0] && seen[1]) << "form " << form;
    }
}

TEST(MapAreaFiveHandler, a_marked_0xA86D_leaves_record_0_block_0_and_the_sum_alone_on_other_frames) {
    KitMachine m(program());
    // 0x18 is divisible by 8 but not by 16, so a handler that tested one bit too few would be
    // caught here.
    prepare(m, 0x05, 0x18);
    set_node_flag(m, 0x25, 0x80);
    put_record(m, 0, 0x20, 0x30, 0x99);
    m.set8("map_random_sum", 0x5A);
    m.poke(kBlock0, {0x10});
    ASSERT_TRUE(frame(m));
    EXPECT_EQ(m.peek(rec_id(0)), 0x99);
    EXPECT_EQ(m.peek(kBlock0), 0x10);
    EXPECT_EQ(m.get8("map_random_sum"), 0x5A);
    EXPECT_EQ(m.call_count("func_18_5147"), 0);
    expect_one_pass(m);
}

// Bit 0 of the direction means right, and a turn complements the whole byte, so 0x02 becomes 0xFD.
// X steps when the low two bits of f are 3, but the turning point is checked on frames without a
// step too. The way is the long one round the byte: left from 0xB0 down through 0x00 and 0xFF to
// 0xC0, and right back again. A turn also sets Y, to 0x78 at 0xC0 and 0x40 at 0xB0, while the id
// still shows the direction before the turn.
TEST(MapAreaFiveHandler, record_9_drifts_every_4th_frame_and_turns_at_0xC0_going_left_and_0xB0_going_right) {
    struct Case {
        const char* what;
        uint8_t dir, x, f;
        uint8_t e_x, e_dir, e_y, e_id;
    };
    const Case cases[] = {
        {"0xC1 left to 0xC0: turns", 0x00, 0xC1, 0x03, 0xC0, 0xFF, 0x78, 0x32},
        {"0xC0 with no step: turns", 0x00, 0xC0, 0x01, 0xC0, 0xFF, 0x78, 0x32},
        {"direction 0x02 turns to 0xFD", 0x02, 0xC1, 0x07, 0xC0, 0xFD, 0x78, 0x32},
        {"0xAF right to 0xB0: turns", 0xFF, 0xAF, 0x03, 0xB0, 0x00, 0x40, 0x33},
        {"0xB0 with no step: turns", 0x01, 0xB0, 0x02, 0xB0, 0xFE, 0x40, 0x33},
        {"right", 0x01, 0x10, 0x0B, 0x11, 0x01, 0x55, 0x33},
        {"left past 0", 0x00, 0x00, 0x03, 0xFF, 0x00, 0x55, 0x32},
        {"no step", 0x00, 0x50, 0x01, 0x50, 0x00, 0x55, 0x32},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << ": " << c.what);
            KitMachine m(program(form));
            prepare(m, 0x05, c.f);
            m.set8("map_drift_dir", c.dir);
            m.set8("map_drift_x", c.x);
            put_record(m, 9, 0x33, 0x55, 0x99);
            ASSERT_TRUE(frame(m));
            EXPECT_EQ(m.get8("map_drift_x"), c.e_x);
            EXPECT_EQ(m.get8("map_drift_dir"), c.e_dir);
            EXPECT_EQ(m.peek(rec_x(9)), c.e_x);
            EXPECT_EQ(m.peek(rec_y(9)), c.e_y);
            EXPECT_EQ(m.peek(rec_id(9)), c.e_id);
            expect_one_pass(m);
        }
    // After the turn at 0xC0 the next run goes right.
    KitMachine m(program());
    // The second frame sees f = 0x04, which takes no step: X stays at 0xC0, the id changes to 0x33
    // for the new direction, and going right 0xC0 does not turn it back.
    prepare(m, 0x05, 0x03);
    m.set8("map_drift_x", 0xC1);
    ASSERT_TRUE(frame(m));
    ASSERT_TRUE(frame(m));
    EXPECT_EQ(m.peek(rec_id(9)), 0x33);
    EXPECT_EQ(m.peek(rec_x(9)), 0xC0);
    EXPECT_EQ(m.peek(rec_y(9)), 0x78);
}

TEST(MapAreaFiveHandler, record_10_counts_up_on_16th_frames_to_0x81_where_0x15_replaces_the_step_sound) {
    struct Case {
        uint8_t f, id, e_id;
        Events sounds;
    };
    const Case cases[] = {
        {0x10, 0x80, 0x81, {"sfx=06", "sfx=15"}},
        {0x10, 0x81, 0x81, {}},
        {0x40, 0xFF, 0xFF, {}},
        {0x20, 0x70, 0x71, {"sfx=06"}},
        {0x18, 0x70, 0x70, {}},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << " f " << int(c.f) << " id " << int(c.id));
            KitMachine m(program(form));
            prepare(m, 0x05, c.f);
            put_record(m, 10, 0x30, 0x40, c.id);
            watch(m);
            ASSERT_TRUE(frame(m));
            EXPECT_EQ(m.peek(rec_id(10)), c.e_id);
            // The whole event list is compared here, so a block write or an extra call before the
            // pass fails the case as well as a wrong sound.
            EXPECT_EQ(events_before_pass(m, expect_one_pass(m)), c.sounds);
        }
}

// ---------------------------------------------------------------------------------------------
// Area 8.

TEST(MapAreaEightHandler, records_0_and_1_sway_apart_on_8th_frames_and_both_bases_are_stored_every_run) {
    // Bit 7 of f picks the direction on frames divisible by 8: 0x88 moves record 0 right and
    // record 1 left, 0x08 the reverse. Both bytes wrap, as at 0xF8, where 0xFF becomes 0x00 and
    // 0x00 becomes 0xFF.
    struct Case {
        uint8_t f, x0, x1, e_x0, e_x1;
    };
    const Case cases[] = {
        {0x88, 0x40, 0x40, 0x41, 0x3F}, {0x08, 0x40, 0x40, 0x3F, 0x41}, {0x89, 0x40, 0x40, 0x40, 0x40},
        {0x04, 0x40, 0x40, 0x40, 0x40}, {0xF8, 0xFF, 0x00, 0x00, 0xFF}, {0x00, 0x00, 0xFF, 0xFF, 0x00},
    };
    for (int form = 0; form < kForms; ++form)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "form " << form << " f " << int(c.f));
            KitMachine m(program(form));
            prepare(m, 0x08, c.f);
            put_record(m, 0, c.x0, 0x50, 0x10);
            put_record(m, 1, c.x1, 0x58, 0x11);
            // The log shows one store to each X, record 0's first, even on frames such as 0x89
            // where the values do not change.
            m.log_bus({{rec_x(0), rec_x(0)}, {rec_x(1), rec_x(1)}});
            ASSERT_TRUE(frame(m));
            std::vector<std::pair<uint16_t, uint8_t>> writes;
            for (const KitBusAccess& a : m.bus_log())
                if (a.write) writes.push_back({a.address, a.value});
            EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{rec_x(0), c.e_x0}, {rec_x(1), c.e_x1}}));
            EXPECT_EQ(m.peek(rec_x(0)), c.e_x0);
            EXPECT_EQ(m.peek(rec_x(1)), c.e_x1);
            expect_one_pass(m);
        }
}

TEST(MapAreaEightHandler, the_collect_counts_digits_show_in_records_3_to_5_before_the_pass) {
    KitMachine m(program());
    prepare(m, 0x08, 0x01);
    // The count is packed decimal with the low byte first: 0x23, 0x01 reads as 0123. Each digit
    // becomes the id 0x60 + digit, hundreds in record 3, so 1, 2, 3 show as 0x61, 0x62, 0x63.
    m.poke(0xA262, {0x23, 0x01});  // collect_count 123
    for (int r : {3, 4, 5}) put_record(m, r, uint8_t(0x20 + 8 * r), 0x70, 0xFF);
    ASSERT_TRUE(frame(m));
    EXPECT_EQ((Bytes{m.peek(rec_id(3)), m.peek(rec_id(4)), m.peek(rec_id(5))}), (Bytes{0x61, 0x62, 0x63}));
    // Exactly three records are drawn: the digits had id 0xFF before the frame, so the handler
    // must have stored theirs, and the other records must still be hidden.
    EXPECT_EQ(expect_one_pass(m), 3u);
}

}  // namespace
