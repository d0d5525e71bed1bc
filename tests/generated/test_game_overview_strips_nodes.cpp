// The overview's tile buffer and edge strips (the quadrant copy 0F:6AE5, the strip builder
// 0F:6D4C and its address conversion 0F:6E8C), the node record read 0F:6EA4, the node-flag
// update 0F:6EF0 with its save, and the node exit check 0F:61D7. Translated and interpreted in
// lockstep on the world-map cart; the bus-access log gives the reads of the node records and the
// bank selections of the far byte services.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kBuffer = 0xB000;        // map_tile_buffer, 64 rows of 64 bytes
constexpr uint16_t kStrips = 0xA600;        // map_edge_strips: top, bottom, left, right
constexpr uint16_t kBankRegister = 0x3000;  // the far services' bank writes
constexpr uint16_t kRecords = 0x5EE6;       // node records, bank 0x18
constexpr uint16_t kQuadrant = 0x7800;      // a quadrant in bank 0x0D
constexpr uint8_t kUntouched = 0xE5;

Bytes read_range(const KitMachine& m, uint16_t first, size_t length) {
    Bytes out(length);
    for (size_t k = 0; k < length; k++) out[k] = m.peek((uint16_t)(first + k));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Quadrant copy: D bytes a row, E rows, from bank 0x0D at HL to the buffer at BC, each next row
// 64 bytes on, wrapping inside 0xB000-0xBFFF.

uint8_t quadrant_byte(int k) { return (uint8_t)(k * 7 + k / 256 * 0x31 + 1); }

// `form` 0 holds the first form of every open place of the listing, 1 the second.
KitProgram& quadrant_program(int form) {
    static KitProgram prog[2];
    static bool built[2] = {false, false};
    if (!built[form]) {
        KitCart cart = world_map_cart();
        Bytes source(0x400);
        for (int k = 0; k < 0x400; k++) source[k] = quadrant_byte(k);
        cart.data.push_back({0x0D, kQuadrant, source});
        EXPECT_TRUE(prog[form].build(cart));
        prog[form].hold_alternative(form, {"body_0f_6ae5"});
        built[form] = true;
    }
    return prog[form];
}

struct QuadrantCase {
    const char* what;
    uint16_t destination;
    uint8_t rows;
    std::vector<uint16_t> row_starts;  // where the rows land
};

TEST(OverviewQuadrantCopy, rows_land_64_bytes_apart_inside_the_buffer_and_nothing_else_changes) {
    std::vector<uint16_t> right_half;
    for (int k = 0; k < 32; k++) right_half.push_back((uint16_t)(0xB820 + 64 * k));
    const QuadrantCase cases[] = {
        {"bottom-right quadrant", 0xB820, 32, right_half},
        {"the second row wraps to the buffer's start", 0xBFE0, 2, {0xBFE0, 0xB020}},
    };
    for (int form : {0, 1})
        for (const QuadrantCase& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(form);
            KitMachine m(quadrant_program(form));
            prepare_world_map(m);
            m.fill(kBuffer, 0x1000, kUntouched);
            m.set_registers(
                {{"hl", kQuadrant}, {"bc", c.destination}, {"de", (uint16_t)(0x2000 | c.rows)}, {"ime", 1}});
            ASSERT_TRUE(m.call("func_0f_6ae5"));
            Bytes expected(0x1000, kUntouched);
            for (size_t row = 0; row < c.row_starts.size(); row++)
                for (int col = 0; col < 32; col++)
                    expected[c.row_starts[row] - kBuffer + col] = quadrant_byte((int)row * 32 + col);
            EXPECT_EQ(read_range(m, kBuffer, 0x1000), expected);
            EXPECT_EQ(m.pair("hl"), kQuadrant + 32 * c.rows) << "HL runs past the last source byte";
            EXPECT_EQ(m.t->ime, 0);
        }
}

// ---------------------------------------------------------------------------------------------
// Strip builder. The ring around the view, computed here from the view alone: the background
// columns and rows wrap at 32, the buffer's at 64.

struct Cell {
    int row, col;
};
struct Strip {
    uint16_t address;  // the background-map address of its first tile
    std::vector<Cell> cells;
};

uint16_t map_address(int col, int row) { return (uint16_t)(0x9800 + 32 * (row & 31) + (col & 31)); }

std::vector<Strip> ring(uint16_t view_x, uint16_t view_y) {
    int c = (view_x & 0xFF) >> 3, r = (view_y & 0xFF) >> 3;
    int x = (view_x >> 3) & 63, y = (view_y >> 3) & 63;
    std::vector<Strip> strips(4);
    strips[0].address = map_address(c, r - 1);
    strips[1].address = map_address(c, r + 18);
    strips[2].address = map_address(c - 1, r - 1);
    strips[3].address = map_address(c + 20, r - 1);
    for (int k = 0; k < 20; k++) {
        strips[0].cells.push_back({(y - 1) & 63, (x + k) & 63});
        strips[1].cells.push_back({(y + 18) & 63, (x + k) & 63});
        strips[2].cells.push_back({(y - 1 + k) & 63, (x - 1) & 63});
        strips[3].cells.push_back({(y - 1 + k) & 63, (x + 20) & 63});
    }
    return strips;
}

KitProgram& map_program() { return world_map_program(); }

// Two buffers name each cell: the first holds its row, the second 0x80 + its column.
uint8_t named_by_row(int row, int) { return (uint8_t)row; }
uint8_t named_by_column(int, int col) { return (uint8_t)(0x80 | col); }

struct View {
    const char* what;
    uint16_t x, y;
};

TEST(OverviewEdgeStrips, the_four_records_hold_the_ring_around_the_view) {
    const View views[] = {
        {"origin: left column 63 and top row 63 of the buffer, background column and row 31", 0, 0},
        {"far corner", 0x01F8, 0x0100},
        {"X 0x200 builds what X 0 builds", 0x0200, 0},
        {"X low 0x60: the right record in background column 0", 0x0060, 0},
        {"Y low 0xF8: the bottom record in background row 17", 0, 0x00F8},
        {"the low three bits choose nothing", 0x0127, 0x0155},
    };
    for (const View& v : views) {
        for (auto name : {named_by_row, named_by_column}) {
            SCOPED_TRACE(v.what);
            KitMachine m(map_program());
            prepare_world_map(m);
            for (int row = 0; row < 64; row++) {
                Bytes line(64);
                for (int col = 0; col < 64; col++) line[col] = name(row, col);
                m.poke((uint16_t)(kBuffer + 64 * row), line);
            }
            m.fill(kStrips, 0x80, kUntouched);
            m.set16("lookup_x", v.x);
            m.set16("lookup_y", v.y);
            m.set_registers({{"ime", 1}});
            m.log_bus({{kBankRegister, kBankRegister}});
            ASSERT_TRUE(m.call("func_0f_6d4c"));
            EXPECT_EQ(m.get16("map_view_x"), v.x);
            EXPECT_EQ(m.get16("map_view_y"), v.y);
            EXPECT_EQ(m.t->ime, 0);
            std::vector<Strip> strips = ring(v.x, v.y);
            for (int s = 0; s < 4; s++) {
                SCOPED_TRACE("record " + std::to_string(s));
                uint16_t record = (uint16_t)(kStrips + 0x20 * s);
                Bytes expected = {(uint8_t)strips[s].address, (uint8_t)(strips[s].address >> 8)};
                for (const Cell& cell : strips[s].cells) expected.push_back(name(cell.row, cell.col));
                expected.insert(expected.end(), 10, kUntouched);
                EXPECT_EQ(read_range(m, record, 0x20), expected);
            }
            // Each tile read maps bank 0x0D and then 0x0F again.
            const std::vector<KitBusAccess>& log = m.bus_log();
            ASSERT_EQ(log.size(), 160u);
            for (size_t k = 0; k < log.size(); k++) {
                EXPECT_TRUE(log[k].write) << log[k];
                EXPECT_EQ(log[k].value, k % 2 ? 0x0F : 0x0D) << log[k];
            }
        }
    }
}

TEST(OverviewEdgeStrips, a_column_and_row_become_the_background_map_address_and_hl_stays) {
    const struct {
        uint8_t col, row;
        uint16_t address;
    } cases[] = {{0, 0, 0x9800}, {31, 31, 0x9BFF}, {5, 9, 0x9925}};
    for (const auto& c : cases) {
        KitMachine m(map_program());
        prepare_world_map(m);
        m.fill(0xA640, 0x20, kUntouched);
        m.poke(0xA640, {c.col, c.row});
        m.set_registers({{"hl", 0xA640}});
        ASSERT_TRUE(m.call("func_0f_6e8c"));
        Bytes expected(0x20, kUntouched);
        expected[0] = (uint8_t)c.address;
        expected[1] = (uint8_t)(c.address >> 8);
        EXPECT_EQ(read_range(m, 0xA640, 0x20), expected) << (int)c.col << ", " << (int)c.row;
        EXPECT_EQ(m.pair("hl"), 0xA640);
    }
}

// ---------------------------------------------------------------------------------------------
// Node records: eight bytes per node at 18:5EE6, the view X and Y high byte first.

Bytes record_of(uint8_t node) {
    Bytes r(8);
    for (int k = 0; k < 8; k++) r[k] = (uint8_t)(0x11 * (k + 1) + node);
    return r;
}

TEST(OverviewNodeRecords, a_node_record_places_the_view_and_the_figure) {
    KitCart cart = world_map_cart();
    for (uint8_t node : {0x00, 0x20, 0x7A})
        cart.data.push_back({0x18, (uint16_t)(kRecords + 8 * node), record_of(node)});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (int form : {0, 1}) {
        prog.hold_alternative(form, {"body_0f_6ea4"});
        for (uint8_t node : {0x00, 0x20, 0x7A}) {
            SCOPED_TRACE(::testing::Message() << "form " << form << ", node " << (int)node);
            KitMachine m(prog);
            prepare_world_map(m, WorldMapScene{1, node});
            m.set_registers({{"ime", 1}});
            uint16_t record = (uint16_t)(kRecords + 8 * node);
            m.log_bus({{record, (uint16_t)(record + 7)}, {kBankRegister, kBankRegister}});
            ASSERT_TRUE(m.call("func_0f_6ea4"));
            Bytes b = record_of(node);
            EXPECT_EQ(m.get16("lookup_x"), b[0] << 8 | b[1]);
            EXPECT_EQ(m.get16("lookup_y"), b[2] << 8 | b[3]);
            EXPECT_EQ(m.get8("map_figure_pos"), b[4]);
            EXPECT_EQ(m.get8("map_figure_pos", 1), b[5]);
            EXPECT_EQ(m.pair("hl"), record + 5);
            EXPECT_EQ(m.t->ime, 0);
            EXPECT_EQ(m.get8("current_bank"), 0x0F);
            // Bytes 0-5 are read in order, each between the selections of bank 0x18 and 0x0F;
            // bytes 6 and 7 never.
            std::vector<std::string> seen;
            for (const KitBusAccess& a : m.bus_log()) {
                if (a.address == kBankRegister)
                    seen.push_back(a.write ? "bank " + std::to_string(a.value) : "?");
                else
                    seen.push_back((a.write ? "write " : "read ") + std::to_string(a.address - record));
            }
            std::vector<std::string> expected;
            for (int k = 0; k < 6; k++)
                expected.insert(expected.end(), {"bank 24", "read " + std::to_string(k), "bank 15"});
            EXPECT_EQ(seen, expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Node flags after a level, with the save: slot 1 (0xA050) of save_slots.

constexpr uint8_t kFlagNodes[] = {0x10, 0x11, 0x12, 0x13};  // flag indexes 0x00, 0x37, 0xFE, 0xFF
constexpr uint8_t kFlagIndexes[] = {0x00, 0x37, 0xFE, 0xFF};
constexpr uint16_t kSlot = 0xA050;

KitProgram& flags_program(int form) {
    static KitProgram prog[2];
    static bool built[2] = {false, false};
    if (!built[form]) {
        WorldMapCart c;
        c.node_flag_indexes = map_node_table(0xFE);
        for (int k = 0; k < 4; k++) c.node_flag_indexes[kFlagNodes[k]] = kFlagIndexes[k];
        EXPECT_TRUE(prog[form].build(world_map_cart(c)));
        prog[form].hold_alternative(form, {"body_0f_6ea4"});
        built[form] = true;
    }
    return prog[form];
}

// The flag byte the outcome leaves, or -1 where nothing changes and nothing is saved.
int flag_after(uint8_t index, uint8_t hurt, uint8_t alt_goal, uint8_t restart, uint8_t flag) {
    if (index >= 0xFE) return -1;
    if (hurt == 0) return alt_goal == 0 ? (flag | 0x80) & 0xF7 : flag & 0xF7;
    if (restart == 0xFF) return flag | 0x08;
    return -1;
}

struct FlagRun {
    Bytes block;  // 0xA840-0xA87F
    Bytes slot;   // the slot's 0x50 bytes
    Bytes far;    // 0xA946-0xA947, where the indexes 0xFE and 0xFF would point
};

::testing::AssertionResult run_flags(KitMachine& m, FlagRun& out) {
    ::testing::AssertionResult ran = m.call("func_0f_6ef0");
    out = {read_range(m, 0xA840, 0x40), read_range(m, kSlot, 0x50), read_range(m, 0xA946, 2)};
    return ran;
}

TEST(OverviewNodeFlags, the_outcome_of_a_level_reaches_the_flag_byte_and_the_save) {
    for (int form : {0, 1})
        for (int n = 0; n < 4; n++)
            for (uint8_t hurt : {0x00, 0xFF})
                for (uint8_t alt_goal : {0x00, 0x01})
                    for (uint8_t restart : {0xFF, 0x00, 0x01})
                        for (uint8_t flag : {0x00, 0x08, 0x88}) {
                            uint8_t index = kFlagIndexes[n];
                            SCOPED_TRACE(::testing::Message()
                                         << "form " << form << ", index " << (int)index << " hurt "
                                         << (int)hurt << " alt goal " << (int)alt_goal << " restart "
                                         << (int)restart << " flag " << (int)flag);
                            KitMachine m(flags_program(form));
                            prepare_world_map(m, WorldMapScene{0, kFlagNodes[n]});
                            for (int k = 0; k < 0x38; k++) set_node_flag(m, (uint8_t)k, (uint8_t)(0x40 + k));
                            set_node_flag(m, index, flag);  // 0xFE and 0xFF reach 0xA946 and 0xA947
                            m.set8("player_hurt_state", hurt);
                            m.set8("alt_goal_flag", alt_goal);
                            m.set8("restart_at_alt", restart);
                            m.set8("save_slot_index", 1);
                            m.fill(0xA000, 0xF0, 0x5A);
                            Bytes block = read_range(m, 0xA840, 0x40);
                            Bytes slot = read_range(m, kSlot, 0x50);
                            Bytes far = read_range(m, 0xA946, 2);
                            FlagRun run;
                            ASSERT_TRUE(run_flags(m, run));
                            int after = flag_after(index, hurt, alt_goal, restart, flag);
                            EXPECT_EQ(run.far, far);
                            if (after < 0) {
                                EXPECT_EQ(run.block, block);
                                EXPECT_EQ(run.slot, slot) << "nothing saved";
                                continue;
                            }
                            block[8 + index] = (uint8_t)after;
                            EXPECT_EQ(run.block, block);
                            // The slot holds the block and a valid sum of its bytes 0x00-0x44.
                            EXPECT_EQ(Bytes(run.slot.begin(), run.slot.begin() + 0x40), block);
                            uint8_t sum = 0;
                            for (int k = 0; k < 0x45; k++) sum = (uint8_t)(sum + run.slot[k]);
                            EXPECT_EQ(run.slot[0x45], sum);
                            EXPECT_EQ(Bytes(run.slot.begin() + 0x46, run.slot.end()), Bytes(10, 0x5A));
                            EXPECT_EQ(read_range(m, 0xA000, 0x50), Bytes(0x50, 0x5A)) << "slot 0 kept";
                            if (hurt == 0 && alt_goal == 0) {
                                FlagRun again;
                                ASSERT_TRUE(run_flags(m, again));
                                EXPECT_EQ(node_flag(m, index), after) << "a second normal finish";
                            }
                        }
}

// ---------------------------------------------------------------------------------------------
// The exit check: 0x00 when a held direction is in the node's mask while its flag has bit 7
// clear. Each case has a node of its own, its flag index its own mask.

constexpr uint8_t kRight = 0x10, kLeft = 0x20, kUp = 0x40, kDown = 0x80;

struct ExitCase {
    const char* what;
    uint8_t submode, held, level, flag_index, mask, flag, result;
};

const ExitCase kExitCases[] = {
    {"the overview", 0, kRight, 0x05, 0x01, kRight, 0x00, 0xFF},
    {"nothing held", 3, 0x00, 0x05, 0x02, 0xF0, 0x00, 0xFF},
    {"buttons only", 3, 0x0F, 0x05, 0x03, 0xFF, 0x00, 0xFF},
    {"a node without a level", 3, kRight, 0xFE, 0x04, kRight, 0x00, 0xFF},
    {"no held direction in the mask", 3, kLeft | kUp, 0x05, 0x05, kRight | kDown, 0x00, 0xFF},
    {"the node is finished", 3, kDown, 0x05, 0x06, 0xFF, 0x80, 0xFF},
    {"the node is finished, all set", 3, 0xFF, 0x05, 0x07, 0xFF, 0xFF, 0xFF},
    {"two held, one in the mask", 3, kLeft | kUp, 0x05, 0x08, kUp, 0x00, 0x00},
    {"every bit of the flag but bit 7", 8, kRight, 0x00, 0x09, kRight, 0x7F, 0x00},
    {"level 0xFF is a level", 1, kDown, 0xFF, 0x0A, kDown, 0x00, 0x00},
    {"flag index 0xFE, read as is", 3, kUp, 0x05, 0xFE, kUp, 0x00, 0x00},
    {"flag index 0xFE, its byte finished", 3, kUp, 0x05, 0xFE, kUp, 0x80, 0xFF},
};

TEST(OverviewExitCheck, a_held_direction_in_the_mask_of_an_unfinished_node_answers_zero) {
    WorldMapCart c;
    c.node_levels = map_node_table(0x05);
    c.node_flag_indexes = map_node_table(0x00);
    Bytes masks(0x100, 0x00);
    int n = 0;
    for (const ExitCase& e : kExitCases) {
        c.node_levels[0x20 + n] = e.level;
        c.node_flag_indexes[0x20 + n] = e.flag_index;
        masks[e.flag_index] = e.mask;
        n++;
    }
    KitCart cart = world_map_cart(c);
    cart.data.push_back({0x0F, 0x6591, masks});  // node_block_mask, by flag index
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (int form : {0, 1}) {
        prog.hold_alternative(form, {"body_0f_61d7"});
        n = 0;
        for (const ExitCase& e : kExitCases) {
            SCOPED_TRACE(e.what);
            SCOPED_TRACE(form);
            KitMachine m(prog);
            prepare_world_map(m, WorldMapScene{e.submode, (uint8_t)(0x20 + n++)});
            m.set8("pad_held", e.held);
            set_node_flag(m, e.flag_index, e.flag);
            Bytes map_ram = read_range(m, 0xA600, 0x280), far = read_range(m, 0xA946, 2);
            ASSERT_TRUE(m.call("func_0f_61d7"));
            EXPECT_EQ(m.target_a, e.result);
            EXPECT_EQ(read_range(m, 0xA600, 0x280), map_ram) << "the check writes nothing";
            EXPECT_EQ(read_range(m, 0xA946, 2), far);
        }
    }
}

}  // namespace
