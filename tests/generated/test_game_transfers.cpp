// Video-memory transfer jobs and the screen change of the frame scripts: the set-ups that queue a
// copy for the VBlank handler and wait for it, and the screen change that draws the strips beyond
// the view one frame at a time. The real VBlank handler runs between the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;

constexpr uint8_t kScriptBank = 0x05;  // the frame script's bank, mapped when a command starts
constexpr uint8_t kLevelBank = 0x07;
// Descriptors and commands, in work RAM: the full set-up maps the source bank before it reads the
// rest of its descriptor, so the bytes must read the same in every bank.
constexpr uint16_t kScript = 0xC000;
constexpr uint16_t kStripLog = 0xC100;  // one 16-byte record per strip the streamer is asked for
constexpr uint16_t kStripCount = 0xC0FF;

const std::vector<uint8_t> kOamDmaRoutine = {0x3E, 0xA1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// The byte at offset k of a source bank: neighbouring offsets and the two banks read differently.
uint8_t tag(uint8_t bank, uint16_t offset) { return (uint8_t)(offset + (offset >> 8) * 0x1D + bank * 0x35); }

// What a streamer is handed: the strip's coordinates, the banks, the activity mark, the list
// pointer and the frame, kept in one record per call.
const char kStripRecorder[] = R"(
.section 00:3fa0
func_3fa0:
        ld a,(0xC0FF)
        ld l,a
        inc a
        ld (0xC0FF),a
        ld a,l
        swap a
        ld l,a
        ld h,0xC1
        ldh a,(stream_x)
        ld (hli),a
        ldh a,(stream_x+1)
        ld (hli),a
        ldh a,(stream_y)
        ld (hli),a
        ldh a,(stream_y+1)
        ld (hli),a
        ld a,(current_bank)
        ld (hli),a
        ld a,(0x4000)
        ld (hli),a
        ld a,(stream_active)
        ld (hli),a
        ldh a,(block_list_write_ptr)
        ld (hli),a
        ldh a,(block_list_write_ptr+1)
        ld (hli),a
        ldh a,(frame_counter)
        ld (hli),a
        ret
)";

KitCart transfer_cart() {
    KitCart cart;
    cart.stand_ins = {
        {"func_208c", "ret", false},
        {"func_387e", "ret", false},
        {"func_076e", "ret", false},
        {"func_2d0d"},
        {"func_0655"},
        {"func_2d02"},
        {"func_0a38", "call func_3fa0\nret"},
        {"func_096c", "call func_3fa0\nret"},
    };
    cart.listings = {kStripRecorder};
    // Banks 0x01, 0x05 and 0x07 start with their own number; the source banks 0x06 and 0x09 hold
    // their tags from 0x5000 on.
    for (uint8_t bank : {(uint8_t)0x01, kScriptBank, kLevelBank}) cart.data.push_back({bank, 0x4000, {bank}});
    for (uint8_t bank : {(uint8_t)0x06, (uint8_t)0x09}) {
        std::vector<uint8_t> bytes(0x3000);
        for (uint16_t k = 0; k < bytes.size(); k++) bytes[k] = tag(bank, (uint16_t)(0x1000 + k));
        cart.data.push_back({bank, 0x5000, bytes});
    }
    return cart;
}

// After start-up, with the script's bank mapped, the VBlank interrupt on, the picture running
// from its first line and video memory cleared.
void prepare(KitMachine& m) {
    m.after_start_up(kScriptBank);
    m.poke(0xFFA0, kOamDmaRoutine);
    m.set8("game_state", 0x04);
    m.set8("LCDC", 0x00);
    m.each([](OTContext* c) { std::memset(c->vram, 0, 0x2000); });
    m.set8("LCDC", 0x91);
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    m.set_registers({{"ime", 1}});
}

// Starts `entry` from the kit's trampoline without running it.
void start(KitMachine& m, const std::string& entry) {
    uint16_t at = m.prog.symbol(entry);
    m.poke(m.trampoline, {0xCD, (uint8_t)at, (uint8_t)(at >> 8), 0x40});  // call entry; ld b,b
    m.each([&](OTContext* c) {
        c->pc = m.trampoline;
        c->halted = 0;
    });
}

bool returned(const KitMachine& m, const OTContext* c) { return c->stopped && c->pc == m.trampoline + 4; }

// Runs to the end of the next frame wait (or to the routine's return); true when a frame ended.
bool next_frame(KitMachine& m, ::testing::AssertionResult& ran) {
    uint8_t before = m.get8("frame_counter");
    uint16_t fc = m.prog.symbol("frame_counter");
    ran = m.run_until([&](const OTContext* c) {
        return returned(m, c) || c->hram[fc - 0xFF80] != before;
    });
    return !returned(m, m.t);
}

struct Write {
    uint16_t address;
    uint8_t value;
    bool operator==(const Write& o) const { return address == o.address && value == o.value; }
};
std::ostream& operator<<(std::ostream& out, const Write& w) {
    return out << std::hex << "[" << w.address << "]=" << (int)w.value;
}

// The writes on the bus log, in order.
std::vector<Write> written(const KitMachine& m) {
    std::vector<Write> out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) out.push_back({a.address, a.value});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Transfer set-ups

struct TransferCase {
    const char* what;
    const char* entry;
    std::vector<uint8_t> descriptor;  // at kScript
    uint8_t bank;
    uint16_t source, destination, length;
    bool header;  // the source also goes to level_header bytes 8-9
};

class TransferJob : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferJob, queues_the_job_then_waits_one_frame_per_step_until_the_copy_is_done) {
    const TransferCase& c = GetParam();
    bool full = std::string(c.entry) == "func_2270";
    KitProgram prog;
    ASSERT_TRUE(prog.build(transfer_cart()));
    KitMachine m(prog);
    prepare(m);
    m.poke(kScript, c.descriptor);
    m.set16("level_header", 0xBEEF, 8);
    m.set8("frame_counter", 0x00);
    m.set_registers({{"hl", kScript}});
    m.log_bus({{0xA24E, 0xA24E}, {0xA265, 0xA265}, {0xA248, 0xA248}, {0xA808, 0xA809},
               {0x2000, 0x3FFF}, {0xFFB1, 0xFFB6}, {0x8000, 0x9FFF}});
    start(m, c.entry);

    // One VBlank step a frame: the remainder of 64 first, then 64 bytes each.
    const uint16_t steps = (uint16_t)((c.length + 63) / 64);
    uint16_t copied = 0;
    for (uint16_t frame = 1; frame <= steps; frame++) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        ::testing::AssertionResult ran = ::testing::AssertionSuccess();
        bool waited = next_frame(m, ran);
        ASSERT_TRUE(ran);
        ASSERT_TRUE(waited) << "returned before the copy was done";
        copied = (uint16_t)(frame == 1 && c.length % 64 ? c.length % 64 : copied + 64);
        int wrong = 0, early = 0;
        for (uint16_t k = 0; k < c.length; k++) {
            uint8_t v = m.t->vram[c.destination + k - 0x8000];
            if (k < copied) wrong += v != tag(c.bank, (uint16_t)(c.source - 0x4000 + k));
            else early += v != 0;
        }
        EXPECT_EQ(wrong, 0) << copied << " bytes copied";
        EXPECT_EQ(early, 0) << "only " << copied << " bytes copied";
        EXPECT_EQ(m.get8("vram_copy_busy"), copied < c.length ? 0xFF : 0x00);
    }
    ::testing::AssertionResult ran = ::testing::AssertionSuccess();
    EXPECT_FALSE(next_frame(m, ran)) << "still waiting after the last step";
    ASSERT_TRUE(ran);
    EXPECT_EQ(m.get8("frame_counter"), steps);
    EXPECT_EQ(m.t->vram[c.destination + c.length - 0x8000], 0x00) << "nothing past the end";

    EXPECT_EQ(m.pair("hl"), kScript + (full ? 8 : 4));
    EXPECT_EQ(m.t->a, 0x00);
    EXPECT_EQ(m.t->f_z, 1);
    EXPECT_EQ(m.get16("vram_copy_len"), 0x0000);
    EXPECT_EQ(m.get16("level_header", 8), c.header ? c.source : 0xBEEF);
    EXPECT_EQ(m.get8("current_bank"), c.bank);
    EXPECT_EQ(m.bank(), c.bank);

    // The set-up writes bank, job and then the busy flag, in this order; the VBlank handler
    // touches the job only after that.
    std::vector<Write> expected = {{0xA24E, c.bank}, {0xA265, c.bank}};
    if (full) expected.push_back({0x2100, c.bank});
    expected.push_back({0xFFB1, (uint8_t)c.source});
    if (c.header) expected.push_back({0xA808, (uint8_t)c.source});
    expected.push_back({0xFFB2, (uint8_t)(c.source >> 8)});
    if (c.header) expected.push_back({0xA809, (uint8_t)(c.source >> 8)});
    for (Write w : std::vector<Write>{{0xFFB3, (uint8_t)c.destination},
                                      {0xFFB4, (uint8_t)(c.destination >> 8)},
                                      {0xFFB5, (uint8_t)c.length},
                                      {0xFFB6, (uint8_t)(c.length >> 8)},
                                      {0xA248, 0xFF}})
        expected.push_back(w);
    std::vector<Write> all = written(m);
    ASSERT_GE(all.size(), expected.size());
    EXPECT_EQ(std::vector<Write>(all.begin(), all.begin() + (long)expected.size()), expected);

    // Each step writes its bytes inside the vertical blank, all 64 of a full step too.
    int to_vram = 0, outside = 0;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && a.address >= 0x8000 && a.address < 0xA000) {
            to_vram++;
            if (a.mode != 1) outside++;
        }
    EXPECT_EQ(to_vram, c.length);
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, TransferJob,
    ::testing::Values(
        // Short form: the type's low nibble fixes destination and length.
        TransferCase{"short type 1", "func_2205", {0xB1, 0x06, 0x00, 0x52}, 0x06, 0x5200, 0x9200, 0x0600, false},
        TransferCase{"short type 3", "func_2205", {0xB3, 0x09, 0x40, 0x61}, 0x09, 0x6140, 0x8B00, 0x0400, false},
        TransferCase{"short type 2", "func_2205", {0xB2, 0x06, 0x10, 0x55}, 0x06, 0x5510, 0x8B00, 0x0380, false},
        TransferCase{"short type 0", "func_2205", {0xB0, 0x09, 0x00, 0x70}, 0x09, 0x7000, 0x8B00, 0x0380, false},
        TransferCase{"short type 0x0F", "func_2205", {0x0F, 0x06, 0x81, 0x66}, 0x06, 0x6681, 0x8B00, 0x0380, false},
        // Full form: types 1 and 2 keep the source in the level header.
        TransferCase{"full type 1", "func_2270", {0x01, 0x09, 0x00, 0x58, 0x00, 0x90, 0x00, 0x06}, 0x09, 0x5800, 0x9000, 0x0600, true},
        TransferCase{"full type 2", "func_2270", {0x02, 0x06, 0x20, 0x61, 0x00, 0x88, 0x80, 0x03}, 0x06, 0x6120, 0x8800, 0x0380, true},
        TransferCase{"full type 5, one byte then 64", "func_2270", {0x05, 0x09, 0x33, 0x74, 0x10, 0x81, 0x41, 0x00}, 0x09, 0x7433, 0x8110, 0x0041, false},
        TransferCase{"full type 5, 64 bytes", "func_2270", {0xF5, 0x06, 0x00, 0x60, 0xC0, 0x9B, 0x40, 0x00}, 0x06, 0x6000, 0x9BC0, 0x0040, false}),
    [](const ::testing::TestParamInfo<TransferCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!isalnum((unsigned char)ch)) ch = '_';
        return name;
    });

// The full set-up maps the source bank before it reads the source, destination and length: a
// descriptor in the switchable area is read on from the source bank at the same addresses.
TEST(TransferJob, the_full_descriptor_is_read_on_in_the_source_bank) {
    KitCart cart = transfer_cart();
    cart.data.push_back({kScriptBank, 0x6000, {0x01, 0x09, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    prepare(m);
    m.set_registers({{"hl", 0x6000}});
    start(m, "func_2270");
    ASSERT_TRUE(m.run_until([&](const OTContext*) { return m.get8("vram_copy_busy") == 0xFF; }));
    EXPECT_EQ(m.get8("current_bank"), 0x09);
    EXPECT_EQ(m.get8("vram_copy_bank"), 0x09);
    EXPECT_EQ(m.bank(), 0x09);
    EXPECT_EQ(m.pair("hl"), 0x6008);
    for (int k = 0; k < 6; k++)  // vram_copy_src, vram_copy_dst and vram_copy_len, from 09:6002 on
        EXPECT_EQ(m.peek((uint16_t)(0xFFB1 + k)), tag(0x09, (uint16_t)(0x2002 + k))) << k;
    EXPECT_EQ(m.get16("level_header", 8), tag(0x09, 0x2002) | tag(0x09, 0x2003) << 8);
}

// Were transfer_draw_flag set, each frame of the wait would first draw the player, step the
// objects and clear the unused sprites with bank 0x01 mapped. The cartridge holding the other
// forms of the wait's tests runs them translated too.
TEST(TransferJob, the_draw_flag_runs_the_player_and_the_objects_in_every_frame_of_the_wait) {
    for (int form : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "form " << form);
        KitProgram prog;
        ASSERT_TRUE(prog.build(transfer_cart()));
        if (form) prog.hold_alternative(1, {"body_2205.lst"});
        KitMachine m(prog);
        prepare(m);
        m.poke(kScript, {0xB2, 0x06, 0x00, 0x50});  // 0x0380 bytes: 14 frames
        m.set8("transfer_draw_flag", 0x01);
        m.set8("frame_counter", 0x00);
        m.set_registers({{"hl", kScript}});
        m.clear_calls();
        ASSERT_TRUE(m.call("func_2205"));
        Calls expected;
        for (int k = 0; k < 14; k++)
            for (const char* name : {"func_2d0d", "func_0655", "func_2d02"}) expected.push_back(name);
        EXPECT_EQ(m.calls(), expected);
        EXPECT_EQ(m.get8("frame_counter"), 14);
        EXPECT_EQ(m.get8("vram_copy_busy"), 0x00);
        EXPECT_EQ(m.get8("current_bank"), 0x01);
        EXPECT_EQ(m.bank(), 0x01);
        EXPECT_EQ(m.pair("hl"), kScript + 4);
        int wrong = 0;
        for (uint16_t k = 0; k < 0x0380; k++) wrong += m.t->vram[0x0B00 + k] != tag(0x06, (uint16_t)(0x1000 + k));
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// The headless set-up: no routine calls it; it queues the job and runs the player, the objects
// and the sprite clean-up every frame until the destination reaches 0x8500, without waiting for
// the copy to end.
TEST(TransferJobHeadless, runs_a_drawing_frame_per_step_until_the_destination_reaches_0x8500) {
    struct Row {
        uint16_t destination, length;
        int passes;
    } rows[] = {
        {0x8400, 0x0200, 4},  // 0x8440, 0x8480, 0x84C0, 0x8500
        {0x8430, 0x0200, 4},  // 0x8470, 0x84B0, 0x84F0, 0x8530
        {0x9000, 0x0100, 1},  // past 0x8500 from the start: one pass
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(transfer_cart()));
    KitProgram other;  // the cartridge holding the other forms
    ASSERT_TRUE(other.build(transfer_cart()));
    other.hold_alternative(1, {"body_2205.lst"});
    std::vector<std::pair<const Row*, KitProgram*>> runs;
    for (const Row& r : rows) runs.insert(runs.end(), {{&r, &prog}, {&r, &other}});
    for (auto [row, p] : runs) {
        const Row& r = *row;
        SCOPED_TRACE(::testing::Message() << std::hex << "destination " << r.destination
                                          << (p == &other ? ", other forms" : ""));
        KitMachine m(*p);
        prepare(m);
        m.poke(kScript, {0x06, 0x00, 0x50, (uint8_t)r.destination, (uint8_t)(r.destination >> 8),
                         (uint8_t)r.length, (uint8_t)(r.length >> 8)});
        m.set8("transfer_draw_flag", 0x5A);
        m.set8("WY", 0x00);
        m.set8("frame_counter", 0x00);
        m.set_registers({{"hl", kScript}});
        m.clear_calls();
        m.log_bus({{0xFF4A, 0xFF4A}, {0xA248, 0xA248}, {0xFFB1, 0xFFB6}, {0xA24E, 0xA24E}, {0xA265, 0xA265},
                   {0x2000, 0x3FFF}});
        ASSERT_TRUE(m.call("func_22e2"));

        Calls expected;
        for (int k = 0; k < r.passes; k++)
            for (const char* name : {"func_2d0d", "func_0655", "func_2d02"}) expected.push_back(name);
        EXPECT_EQ(m.calls(), expected);
        EXPECT_EQ(m.get8("frame_counter"), r.passes);
        EXPECT_EQ(m.get16("vram_copy_dst"), r.destination + 64 * r.passes);
        EXPECT_EQ(m.get16("vram_copy_len"), r.length - 64 * r.passes);
        EXPECT_EQ(m.get8("vram_copy_busy"), 0xFF) << "the copy goes on without the wait";
        EXPECT_EQ(m.pair("hl"), kScript + 7);
        EXPECT_EQ(m.t->a, 0x00);
        EXPECT_EQ(m.get8("transfer_draw_flag"), 0x00);
        EXPECT_EQ(m.get8("current_bank"), 0x01);
        EXPECT_EQ(m.bank(), 0x01);

        // Bank, job and busy flag first; then WY = 0x80 and bank 0x01 on every pass.
        std::vector<Write> expected_writes = {{0xA24E, 0x06}, {0xA265, 0x06}, {0x2100, 0x06},
                                              {0xFFB1, 0x00}, {0xFFB2, 0x50},
                                              {0xFFB3, (uint8_t)r.destination},
                                              {0xFFB4, (uint8_t)(r.destination >> 8)},
                                              {0xFFB5, (uint8_t)r.length},
                                              {0xFFB6, (uint8_t)(r.length >> 8)},
                                              {0xA248, 0xFF}};
        std::vector<Write> all = written(m);
        ASSERT_GE(all.size(), expected_writes.size());
        EXPECT_EQ(std::vector<Write>(all.begin(), all.begin() + (long)expected_writes.size()), expected_writes);
        int wy = 0, bank_one = 0;
        for (const Write& w : all) {
            if (w.address == 0xFF4A) wy += w.value == 0x80 ? 1 : 100;
            if (w.address == 0xA24E && w.value == 0x01) bank_one++;
        }
        EXPECT_EQ(wy, r.passes);
        EXPECT_EQ(bank_one, r.passes);
        EXPECT_EQ(m.get8("vram_copy_bank"), 0x06);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Screen change

struct Strip {
    uint16_t x, y;
};

struct ScreenCase {
    const char* what;
    uint8_t transition, screen;
    uint8_t camera_y_low, camera_x_low;
    const char* streamer;
    std::vector<Strip> strips;  // the coordinates handed to the streamer, strip by strip
};

// A coordinate of a strip: the camera's plus or minus an offset, within the 16 screens of 12 bits.
uint16_t level(int value) { return (uint16_t)(value & 0x0FFF); }

std::vector<Strip> side_strips(uint8_t transition, uint16_t cy, uint16_t cx) {
    std::vector<Strip> out;
    auto columns = [&](std::initializer_list<int> dx) {
        for (int d : dx) out.push_back({level(cx + d), level(cy - 0x74)});
    };
    auto rows = [&](std::initializer_list<int> dy) {
        for (int d : dy) out.push_back({level(cx - 0x80), level(cy + d)});
    };
    switch (transition) {
        case 1: columns({0x50, 0x60, 0x70}); break;
        case 2: columns({-0x60, -0x70, -0x80}); break;
        case 4: rows({-0x78, -0x68, -0x58}); break;
        case 8: rows({0x78, 0x68, 0x58, 0x48}); break;
        default: break;  // no single side: no strips
    }
    return out;
}

TEST(ScreenChange, moves_to_the_screen_and_streams_one_strip_a_frame_on_the_side_of_the_move) {
    struct Row {
        const char* what;
        uint8_t transition, screen, camera_y_low, camera_x_low;
        Strip first;  // worked out by hand where given (0: not given)
    } rows[] = {
        {"no move", 0, 0x25, 0x48, 0x50, {0, 0}},
        {"two bits", 3, 0x25, 0x48, 0x50, {0, 0}},
        {"right", 1, 0x25, 0x48, 0x50, {0x05A0, 0x01D4}},
        {"left", 2, 0x25, 0x48, 0x50, {0x04F0, 0x01D4}},
        {"up", 4, 0x25, 0x48, 0x50, {0x04D0, 0x01D0}},
        {"down", 8, 0x25, 0x48, 0x50, {0x04D0, 0x02C0}},
        // From screen column 15 the right columns wrap to column 0; above the first screen row
        // the columns start at 0x0F9C.
        {"right from the last column", 1, 0x0F, 0x10, 0xC0, {0x0010, 0x0F9C}},
        {"left from the first column", 2, 0x10, 0x88, 0x40, {0x0FE0, 0x0114}},
        {"up from the top row", 4, 0x03, 0x48, 0x50, {0x02D0, 0x0FD0}},
        {"down from the bottom row", 8, 0x2F, 0xC8, 0xC0, {0x0F40, 0x0340}},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(transfer_cart()));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(prog);
        prepare(m);
        m.set8("frame_update_mode", 0x01);  // a frame script runs
        m.set8("level_bank", kLevelBank);
        m.set8("screen_transition", r.transition);
        m.set16("camera_y", (uint16_t)(0x0100 | r.camera_y_low));
        m.set16("camera_x", (uint16_t)(0x0E00 | r.camera_x_low));
        m.set16("player_y", 0x01A3);
        m.set16("player_x", 0x0E6B);
        m.set16("stream_y", 0x0777);
        m.set16("stream_x", 0x0666);
        m.set16("block_list_write_ptr", 0xAB12);
        m.set8("stream_active", 0x5A);
        m.fill(0xAA00, 0x80, 0x00);
        m.set8("frame_counter", 0x00);
        m.set_registers({{"hl", kScript}});
        m.poke(kScript, {0x40, r.screen});  // the command and its screen byte
        m.clear_calls();
        m.log_bus({{0xFFCC, 0xFFCF}, {0xFFAF, 0xFFB0}, {0xA24C, 0xA24C}, {0xA24E, 0xA24E}, {0x2000, 0x3FFF}});
        ASSERT_TRUE(m.call("func_2326"));

        const uint16_t cy = (uint16_t)((r.screen >> 4) << 8 | r.camera_y_low);
        const uint16_t cx = (uint16_t)((r.screen & 0x0F) << 8 | r.camera_x_low);
        const std::vector<Strip> strips = side_strips(r.transition, cy, cx);
        const bool columns = r.transition == 1 || r.transition == 2;
        if (r.first.x || r.first.y) {
            ASSERT_FALSE(strips.empty());
            EXPECT_EQ(strips[0].x, r.first.x);
            EXPECT_EQ(strips[0].y, r.first.y);
        }
        EXPECT_EQ(m.pair("hl"), kScript + 2);
        EXPECT_EQ(m.t->sp, 0xA8FF);
        EXPECT_EQ(m.get16("camera_y"), cy);
        EXPECT_EQ(m.get16("camera_x"), cx);
        EXPECT_EQ(m.get16("player_y"), (r.screen >> 4) << 8 | 0xA3);
        EXPECT_EQ(m.get16("player_x"), (r.screen & 0x0F) << 8 | 0x6B);
        EXPECT_EQ(m.get8("screen_transition"), r.transition);
        // One frame for the move, then one more for each strip but the first.
        EXPECT_EQ(m.get8("frame_counter"), strips.empty() ? 1 : strips.size());
        EXPECT_EQ(m.calls(), Calls(strips.size(), columns ? "func_0a38" : "func_096c"));
        ASSERT_EQ(m.peek(kStripCount), strips.size());
        for (size_t k = 0; k < strips.size(); k++) {
            SCOPED_TRACE(::testing::Message() << "strip " << k + 1);
            const uint16_t rec = (uint16_t)(kStripLog + 16 * k);
            EXPECT_EQ(m.peek(rec) | m.peek(rec + 1) << 8, strips[k].x) << std::hex << strips[k].x;
            EXPECT_EQ(m.peek(rec + 2) | m.peek(rec + 3) << 8, strips[k].y) << std::hex << strips[k].y;
            EXPECT_EQ(m.peek(rec + 4), kLevelBank) << "current_bank";
            EXPECT_EQ(m.peek(rec + 5), kLevelBank) << "bank mapped";
            EXPECT_EQ(m.peek(rec + 6), 0xFF) << "stream_active";
            EXPECT_EQ(m.peek(rec + 7) | m.peek(rec + 8) << 8, 0xAA00) << "block_list_write_ptr";
            EXPECT_EQ(m.peek(rec + 9), k + 1) << "frames waited";
        }
        if (strips.empty()) {
            EXPECT_EQ(m.get16("stream_y"), 0x0777);
            EXPECT_EQ(m.get16("stream_x"), 0x0666);
            EXPECT_EQ(m.get16("block_list_write_ptr"), 0xAB12);
            EXPECT_EQ(m.get8("stream_active"), 0x5A);
            EXPECT_EQ(m.get8("current_bank"), kScriptBank);
            EXPECT_EQ(m.bank(), kScriptBank);
        } else {
            EXPECT_EQ(m.get8("current_bank"), kLevelBank);
            EXPECT_EQ(m.bank(), kLevelBank);
        }

        // Each strip: current_bank, then the bank register, the list pointer's low byte, then its
        // high byte, the activity mark, then the coordinates; the first strip both (stream_x first),
        // each later strip only the moving one. Between strips the VBlank handler maps
        // current_bank again.
        std::vector<Write> expected = {{0x2100, kScriptBank}};  // the first frame's VBlank
        for (size_t k = 0; k < strips.size(); k++) {
            if (k) expected.push_back({0x2100, kLevelBank});
            for (Write w : std::vector<Write>{{0xA24E, kLevelBank}, {0x2100, kLevelBank}, {0xFFAF, 0x00},
                                              {0xFFB0, 0xAA}, {0xA24C, 0xFF}})
                expected.push_back(w);
            if (k == 0 || columns) {
                expected.push_back({0xFFCE, (uint8_t)strips[k].x});
                expected.push_back({0xFFCF, (uint8_t)(strips[k].x >> 8)});
            }
            if (k == 0 || !columns) {
                expected.push_back({0xFFCC, (uint8_t)strips[k].y});
                expected.push_back({0xFFCD, (uint8_t)(strips[k].y >> 8)});
            }
        }
        EXPECT_EQ(written(m), expected);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// The block at block row r, column c of the test level, and its four tiles.
uint8_t test_block(int r, int c) { return (uint8_t)((r * 7 + c * 3) % 0x7F + 1); }

// With the game's streamers and block writer: each strip stands in the background map once the
// VBlank that ends the following frame wait has run (the last one after the caller's wait).
TEST(ScreenChange, each_strip_is_in_the_background_map_after_the_vblank_that_ends_its_wait) {
    KitCart cart = transfer_cart();
    auto streamer = [](const KitStandIn& s) { return s.name == "func_096c" || s.name == "func_0a38"; };
    cart.stand_ins.erase(std::remove_if(cart.stand_ins.begin(), cart.stand_ins.end(), streamer),
                         cart.stand_ins.end());  // the real streamers
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (uint8_t transition : {1, 2, 4, 8}) {
        SCOPED_TRACE(::testing::Message() << "screen_transition " << (int)transition);
        KitMachine m(prog);
        prepare(m);
        for (int b = 0; b < 0x80; b++)  // block b: tiles 4b to 4b + 3
            for (int t = 0; t < 4; t++) m.poke((uint16_t)(0xA600 + 4 * b + t), {(uint8_t)(4 * b + t)});
        for (int r = 0; r < 0x30; r++) {
            std::vector<uint8_t> row(256);
            for (int c = 0; c < 256; c++) row[c] = test_block(r, c);
            m.poke((uint16_t)(0xB000 + 0x100 * r), row);
        }
        m.set8("frame_update_mode", 0x01);
        m.set8("level_bank", kLevelBank);
        m.set8("screen_transition", transition);
        m.set16("camera_y", 0x0048);
        m.set16("camera_x", 0x0050);
        m.set8("block_update_list", 0x00, 1);
        m.set_registers({{"hl", kScript}});
        m.poke(kScript, {0x40, 0x15});  // screen row 1, column 5
        const std::vector<Strip> strips = side_strips(transition, 0x0148, 0x0550);
        const bool columns = transition == 1 || transition == 2;
        auto drawn = [&](const Strip& s) {
            int wrong = 0;
            for (int j = 0; j < 16; j++) {
                int r = (columns ? (s.y + 16 * j) & 0x0FFF : s.y) >> 4;
                int c = (columns ? s.x : (s.x + 16 * j) & 0x0FFF) >> 4;
                uint16_t at = (uint16_t)(0x1800 + 0x40 * (r % 16) + 2 * (c % 16));
                uint8_t b = test_block(r, c);
                for (int t = 0; t < 4; t++)  // top left, top right, bottom left, bottom right
                    if (m.t->vram[at + (t & 1) + (t >> 1) * 0x20] != (uint8_t)(4 * b + t)) {
                        wrong++;
                        break;
                    }
            }
            return wrong;
        };
        start(m, "func_2326");
        ::testing::AssertionResult ran = ::testing::AssertionSuccess();
        ASSERT_TRUE(next_frame(m, ran));  // the screen change's first frame
        ASSERT_TRUE(ran);
        for (size_t k = 0; k + 1 < strips.size(); k++) {
            SCOPED_TRACE(::testing::Message() << "strip " << k + 1);
            EXPECT_NE(drawn(strips[k]), 0) << "drawn before its VBlank";
            ASSERT_TRUE(next_frame(m, ran));
            ASSERT_TRUE(ran);
            EXPECT_EQ(drawn(strips[k]), 0);
        }
        EXPECT_FALSE(next_frame(m, ran));
        ASSERT_TRUE(ran);
        EXPECT_NE(drawn(strips.back()), 0) << "the last strip waits for the caller's frame wait";
        ASSERT_TRUE(m.call("func_272b"));
        EXPECT_EQ(drawn(strips.back()), 0);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

}  // namespace
