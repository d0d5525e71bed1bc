// Savestates: round trips, continuation, all-or-nothing loading of damaged files, safe saving.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/sound/audio.h"
#include "runtime/state/savestate.h"
#include "runtime/video/ppu.h"
#include "tests/support/file_calls.h"
#include "tests/support/test_cart.h"

namespace {

// A cartridge with battery-backed RAM whose program turns sound on, then keeps counting in
// cartridge RAM and copying LY into work RAM and video RAM.
std::vector<uint8_t> busy_cart_image(uint8_t title_byte = 'B') {
    TestCart cart;
    cart.cart_type = 0x03;      // first controller family, RAM, battery
    cart.ram_size_code = 0x02;  // 8 KiB
    // Another title byte gives an image of the same size with different contents, which the image
    // hash has to tell apart.
    cart.title = std::string("BUSY") + (char)title_byte;
    // Execution enters at 0x0100 with NOP and JP 0x0150. The loop is 11 bytes long, so the final
    // JR offset 0xF5 (-11) lands on INC (HL) with HL still at 0xA000. A change to the loop's
    // length needs a new offset byte.
    cart.blocks = {
        {0, 0x0100, {0x00, 0xC3, 0x50, 0x01}},
        {0, 0x0150, {0x31, 0xFE, 0xCF,              // LD SP,0xCFFE
                     0x3E, 0x80, 0xE0, 0x26,        // NR52 = 0x80
                     0x3E, 0x77, 0xE0, 0x24,        // NR50 = 0x77
                     0x3E, 0xFF, 0xE0, 0x25,        // NR51 = 0xFF
                     0x3E, 0xF0, 0xE0, 0x12,        // NR12 = 0xF0
                     0x3E, 0x87, 0xE0, 0x14,        // NR14 = 0x87: trigger channel 1
                     0x3E, 0x0A, 0xEA, 0x00, 0x00,  // enable cartridge RAM
                     0x21, 0x00, 0xA0,              // LD HL,0xA000
                     0x34,                          // loop: INC (HL)
                     0xF0, 0x44,                    // LDH A,(LY)
                     0xEA, 0x00, 0xC1,              // LD (0xC100),A
                     0xEA, 0x00, 0x80,              // LD (0x8000),A
                     0x18, 0xF5}},                  // JR loop
    };
    return build_test_cart(cart);
}

// `model` 0 is mk1, 1 mk2 (the monochrome busy cartridge runs on mk2 in compatibility mode).
OTContext* make_context(const std::vector<uint8_t>& image, bool audio = true, int32_t model = 0) {
    // The default configuration is copied, so changes here do not reach other contexts. The caller
    // owns the result; when the image is not accepted, the context is destroyed here and nullptr
    // leaves nothing to release.
    OTConfig config = *Quenmarsh_default_config();
    config.audio_enabled = audio ? 1 : 0;
    config.model = model;
    config.mk2_compatibility_mode = model == 1 ? 1 : 0;
    OTContext* ctx = ot_context_create(&config);
    if (ctx && !Quenmarsh_init(ctx, image.data(), image.size())) {
        ot_context_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

// Runs the given number of frames, then a stretch of extra_cycles that can end inside a frame.
// Either count may be 0. The frame loop passes a budget of 0 to ot_run_cycles, so extra_cycles of
// 0 has to skip the second part instead of being handed on. The stop flag is cleared before each
// run so that an earlier stop does not carry over.
void run_frames(OTContext* ctx, int frames, uint32_t extra_cycles) {
    for (int i = 0; i < frames; ++i) {
        ot_reset_frame(ctx);
        ctx->stopped = 0;
        ot_run_cycles(ctx, 0);
    }
    if (extra_cycles) {
        ot_reset_frame(ctx);
        ctx->stopped = 0;
        ot_run_cycles(ctx, extra_cycles);
    }
}

std::vector<uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which then fails the comparison in the
    // calling test.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stat follows links, so this is true for a link whose target exists and for a directory, and
// false for a link that leads nowhere.
bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The names in a directory, sorted: a failed or finished save leaves no staged file behind.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // directory_iterator gives names in no fixed order, and the tests compare against a sorted
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// Everything a load may touch, copied out for comparison.
struct Snapshot {
    std::vector<uint8_t> core, eram, wram, vram, oam, hram, io, ppu, apu;
    std::string save_id;
    uint32_t pending[5];

    // The copies are independent of the context, so a snapshot stays valid while the context runs
    // on, loads or is destroyed. It needs every memory buffer to be present for the size copied
    // here; the video and sound units may be null and then leave an empty vector, which equals
    // just another empty one.
    explicit Snapshot(const OTContext* ctx) {
        OTCoreStateBlock block;
        // The core block also contains save_id, so two contexts compare equal only when their ids
        // were set alike beforehand.
        otrt_capture_core_state(ctx, &block);
        core.assign(block.bytes, block.bytes + sizeof(block.bytes));
        eram.assign(ctx->eram, ctx->eram + ctx->eram_size);
        wram.assign(ctx->wram, ctx->wram + 0x8000);
        vram.assign(ctx->vram, ctx->vram + 0x4000);
        oam.assign(ctx->oam, ctx->oam + 160);
        hram.assign(ctx->hram, ctx->hram + 127);
        io.assign(ctx->io, ctx->io + 129);
        if (ctx->ppu) ppu.assign((const uint8_t*)ctx->ppu, (const uint8_t*)ctx->ppu + sizeof(OTPpu));
        if (ctx->apu) apu.assign((const uint8_t*)ctx->apu, (const uint8_t*)ctx->apu + sizeof(OTAudio));
        save_id = ctx->save_id;
        // These five values are not part of the core block, so they are copied one by one. A load
        // sets them afresh, which is why expect_same can leave them out.
        pending[0] = ctx->audio_pending_cycles;
        pending[1] = ctx->audio_cycles_to_sample;
        pending[2] = ctx->audio_pending_div;
        pending[3] = ctx->audio_pending_carry;
        pending[4] = ctx->audio_pending_double_speed;
    }
};

// Each section is compared whole, and a failure names the section instead of printing its bytes.
// Pass false for with_sound_catch_up when one side has just been loaded: its catch-up starts at
// zero pending cycles while the saved context may still owe some.
void expect_same(const Snapshot& a, const Snapshot& b, bool with_sound_catch_up = true) {
    EXPECT_TRUE(a.core == b.core) << "core block";
    EXPECT_TRUE(a.eram == b.eram) << "cartridge RAM";
    EXPECT_TRUE(a.wram == b.wram) << "work RAM";
    EXPECT_TRUE(a.vram == b.vram) << "video RAM";
    EXPECT_TRUE(a.oam == b.oam) << "OAM";
    EXPECT_TRUE(a.hram == b.hram) << "HRAM";
    EXPECT_TRUE(a.io == b.io) << "I/O";
    EXPECT_TRUE(a.ppu == b.ppu) << "video unit";
    EXPECT_TRUE(a.apu == b.apu) << "sound unit";
    EXPECT_EQ(a.save_id, b.save_id);
    if (with_sound_catch_up) {
        EXPECT_TRUE(std::memcmp(a.pending, b.pending, sizeof(a.pending)) == 0) << "sound catch-up";
    }
}

struct SavestateTest : ::testing::Test {
    TestTempDir dir;
    std::vector<uint8_t> image = busy_cart_image();
    OTContext* source = nullptr;

    void SetUp() override {
        source = make_context(image);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(source->apu, nullptr);
        ASSERT_EQ(source->eram_size, 0x2000u);
        // The tests that compare a second context with this one give it the same id, because the
        // id is in the core block and in the saved file.
        std::strcpy(source->save_id, "Quenmarsh");
        run_frames(source, 3, 30001);  // stop in the middle of a frame
    }
    void TearDown() override { ot_context_destroy(source); }

    std::string save_source(const char* name) {
        std::string path = dir.file(name);
        testing::internal::CaptureStdout();
        // The result is kept and checked with EXPECT, since ASSERT returns from a void function
        // only and this one has a path to return. Capture has to end before the checks, so that it
        // is closed whatever they find.
        bool ok = ot_context_save_state_file(source, path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, "[OTRT] Saved state to " + path + "\n");
        return path;
    }
};

TEST_F(SavestateTest, save_load_into_a_fresh_context_and_save_again_gives_identical_files) {
    std::string first = save_source("first.state");
    OTContext* copy = make_context(image);
    ASSERT_NE(copy, nullptr);
    // The load keeps the context's own id, so without this line the core blocks and the second
    // file would differ from the first.
    std::strcpy(copy->save_id, "Quenmarsh");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ot_context_load_state_file(copy, first.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OTRT] Loaded state from " + first + "\n");
    // The catch-up is left out here because source still has its running values; the lines below
    // check what the load puts in their place.
    expect_same(Snapshot(source), Snapshot(copy), false);
    // The sound catch-up restarts from the restored divider and speed.
    EXPECT_EQ(copy->audio_pending_cycles, 0u);
    EXPECT_EQ(copy->audio_cycles_to_sample, 0u);
    EXPECT_EQ(copy->audio_pending_div, source->div_counter);
    EXPECT_EQ(copy->audio_pending_carry, source->mk2_system_cycle_remainder & 1);
    EXPECT_EQ(copy->audio_pending_double_speed, 0);

    std::string second = dir.file("second.state");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ot_context_save_state_file(copy, second.c_str()));
    testing::internal::GetCapturedStdout();
    std::vector<uint8_t> a = read_file(first), b = read_file(second);
    // The terms are the header, the core block, cartridge RAM, work RAM, video RAM, OAM, HRAM,
    // I/O, the video unit and the sound unit, in file order; together 220784 bytes.
    EXPECT_EQ(a.size(), 56u + 1256u + 0x2000u + 0x8000u + 0x4000u + 160u + 127u + 129u + 161520u + 192u);
    EXPECT_TRUE(a == b);
    ot_context_destroy(copy);
}

TEST_F(SavestateTest, a_loaded_state_runs_on_exactly_like_the_original) {
    std::string path = save_source("run.state");
    OTContext* copy = make_context(image);
    ASSERT_NE(copy, nullptr);
    std::strcpy(copy->save_id, "Quenmarsh");
    run_frames(copy, 1, 0);  // a different state beforehand, replaced whole by the load
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ot_context_load_state_file(copy, path.c_str()));
    testing::internal::GetCapturedStdout();
    // Both contexts get the same frames and the same 777 cycles, so any state the load missed has
    // time to show up as a difference. The sound catch-up is compared this time: although the copy
    // restarted it, both must arrive at the same values.
    run_frames(source, 2, 777);
    run_frames(copy, 2, 777);
    expect_same(Snapshot(source), Snapshot(copy));
    ot_context_destroy(copy);
}

TEST_F(SavestateTest, states_taken_at_any_point_of_a_frame_pass_the_load_checks) {
    OTContext* copy = make_context(image);
    ASSERT_NE(copy, nullptr);
    std::vector<uint8_t> bytes;
    uint32_t largest_video_lag = 0;
    // Taking a line as 456 cycles, 1789 is about 3 lines and 421 cycles, so each stop falls some
    // 35 cycles earlier in its line than the last. The 120 steps add up to 214680 cycles, a little
    // over three frames of 70224.
    for (int i = 0; i < 120; ++i) {
        SCOPED_TRACE(i);
        // Every other stretch in benchmark mode, which leaves the video unit up to 1024 cycles behind.
        otrt_benchmark_fast_tick_enabled = i % 2;
        run_frames(source, 0, 1789);  // an odd step, so the points wander through lines and modes
        // The switch is global, so it is put back before the state is saved and before an ASSERT
        // can leave the test.
        otrt_benchmark_fast_tick_enabled = 0;
        // The subtraction is unsigned and stays right when cycles has wrapped past zero, as long
        // as the video unit is behind.
        largest_video_lag = std::max(largest_video_lag, source->cycles - source->last_sync_cycles);
        ASSERT_TRUE(ot_context_save_state_buffer(source, &bytes));
        ASSERT_EQ(ot_context_load_state_buffer(copy, bytes.data(), bytes.size()), OT_SAVESTATE_OK);
    }
    // Without any lag the loop would have tested only states in which the video unit had caught
    // up, and the benchmark half would prove nothing.
    EXPECT_GT(largest_video_lag, 0u);
    ot_context_destroy(copy);
}

TEST_F(SavestateTest, header_and_core_block_sit_at_their_fixed_offsets) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ot_context_save_state_buffer(source, &bytes));
    // memcpy reads the fields at any alignment; a cast pointer into the byte vector would not be
    // allowed to. The values come out in the byte order of the host.
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &bytes[at], 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &bytes[at], 2); return v; };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "OTSV");
    EXPECT_EQ(u32(4), 9u);
    uint64_t hash;
    std::memcpy(&hash, &bytes[8], 8);
    EXPECT_EQ(hash, otrt_savestate_rom_hash(image.data(), image.size()));
    // Ten 32-bit fields from offset 16 fill the header up to 16 + 40 = 56, where the core block
    // begins. The first is the image size, the next eight are the section sizes in file order, and
    // the last is zero.
    const uint32_t sizes[] = {(uint32_t)image.size(), 0x2000, 0x8000, 0x4000, 160, 127, 129, 161520, 192, 0};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(u32(16 + 4 * i), sizes[i]) << "header field " << i;
    const uint8_t* core = &bytes[56];
    EXPECT_EQ(core[0x001], source->a);
    EXPECT_EQ(u16(56 + 0x00A), source->pc);
    EXPECT_EQ(u16(56 + 0x008), source->sp);
    EXPECT_EQ(core[0x163], source->wram_bank);
    EXPECT_EQ(std::string((const char*)core + 0x120), "Quenmarsh");
    EXPECT_EQ(u32(56 + 0x1C8), source->cycles);
    // The configuration takes 256 bytes from 0x020 and so ends at 0x120, where the save id starts.
    // A larger OTConfig would run into the id and needs a new layout.
    EXPECT_EQ(std::memcmp(core + 0x020, &source->config, 256), 0);
    uint64_t frames;
    // This is the last field: 0x4E0 + 8 is 0x4E8, or 1256, the size of the block.
    std::memcpy(&frames, core + 0x4E0, 8);
    EXPECT_EQ(frames, source->completed_frames);
    EXPECT_EQ(bytes[56 + 1256], source->eram[0]);  // cartridge RAM follows the core block
}

TEST(SavestateHash, is_fnv1a_over_the_image_and_zero_without_one) {
    EXPECT_EQ(otrt_savestate_rom_hash(nullptr, 10), 0u);
    // An empty but present image gives the FNV-1a starting value, because no byte is mixed in; a
    // null pointer gives 0 even with a length of 10.
    EXPECT_EQ(otrt_savestate_rom_hash((const uint8_t*)"", 0), 0xCBF29CE484222325ull);
    EXPECT_EQ(otrt_savestate_rom_hash((const uint8_t*)"a", 1), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(otrt_savestate_rom_hash((const uint8_t*)"foobar", 6), 0x85944171F73967E8ull);
}

TEST_F(SavestateTest, restore_keeps_the_save_id_of_the_running_context) {
    // This id goes into the file's core block. The load must leave the running context's own id in
    // place, while the equal pc shows that the rest of the block did arrive.
    std::strcpy(source->save_id, "../../elsewhere/evil");
    std::string path = save_source("id.state");
    OTContext* copy = make_context(image);
    ASSERT_NE(copy, nullptr);
    std::strcpy(copy->save_id, "Quenmarsh");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ot_context_load_state_file(copy, path.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(copy->save_id, "Quenmarsh");
    EXPECT_EQ(copy->pc, source->pc);
    ot_context_destroy(copy);
}

// A file offset inside the saved image.
enum : size_t {
    // Each section starts where the one before it ends, so a changed size moves all later offsets.
    // Cartridge RAM counts 0x2000 bytes because the busy cartridge has 8 KiB; the offsets do not
    // fit a cartridge with another RAM size, or a file saved without sound, which stops at kApu.
    kCore = 56,
    kEram = kCore + 1256,
    kWram = kEram + 0x2000,
    kVram = kWram + 0x8000,
    kOam = kVram + 0x4000,
    kHram = kOam + 160,
    kIo = kHram + 127,
    kPpu = kIo + 129,
    kApu = kPpu + 161520,
    kEnd = kApu + 192,
};

// Overwrites four bytes in place and does not grow the vector, so at + 4 must not pass its end.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

TEST_F(SavestateTest, a_damaged_file_is_refused_whole_with_one_line_and_the_context_unchanged) {
    std::vector<uint8_t> good;
    ASSERT_TRUE(ot_context_save_state_buffer(source, &good));
    ASSERT_EQ(good.size(), (size_t)kEnd);

    // There are two messages for a file that ends early: this one from cartridge RAM onwards, and
    // the next for a cut inside the 1256 bytes of the core block. A file shorter than the 56-byte
    // header has a third.
    const std::string data = "[OTRT] Failed to load savestate data: %s (the file ends inside its memory sections)\n";
    const std::string core = "[OTRT] Failed to load savestate data: %s (the file ends inside the machine state)\n";
    const std::string range = "[OTRT] Savestate holds machine state out of range: %s\n";
    const std::string layout = "[OTRT] Savestate memory layout mismatch for %s\n";
    struct Case {
        const char* name;
        size_t length;  // bytes kept, kWhole for all
        // A plain function pointer, so the lambdas in the table may not capture anything; values
        // such as the current cycle count have to be read from the bytes themselves.
        void (*damage)(std::vector<uint8_t>&);
        std::string line;
    };
    auto none = [](std::vector<uint8_t>&) {};
    const size_t kWhole = SIZE_MAX;
    // The size cases change the header fields from offset 16 on, and the range cases change single
    // values in the core block, the video unit or the sound unit. Cycles sits at 0x1C8 of the core
    // block and the video unit's last sync at 0x1DC: a sync one ahead makes the unsigned
    // difference 2^32 - 1, and a lag of 70225 is one more than a frame of 70224. The clock
    // remainder is 64 bits wide, so 0x1BC is its upper half.
    const Case cases[] = {
        {"empty file", 0, none, "[OTRT] Failed to read savestate header: %s\n"},
        {"header cut", 55, none, "[OTRT] Failed to read savestate header: %s\n"},
        {"header only", kCore, none, core},
        {"core block cut", kEram - 1, none, core},
        {"cut before cartridge RAM", kEram, none, data},
        {"cut before work RAM", kWram, none, data},
        {"cut before video RAM", kVram, none, data},
        {"cut before OAM", kOam, none, data},
        {"cut before HRAM", kHram, none, data},
        {"cut before I/O", kIo, none, data},
        {"cut before video unit", kPpu, none, data},
        {"cut before sound unit", kApu, none, data},
        {"last byte missing", kEnd - 1, none, data},
        {"bad magic", kWhole, [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "[OTRT] Savestate has invalid magic: %s\n"},
        {"version 8", kWhole, [](std::vector<uint8_t>& b) { put32(b, 4, 8); },
         "[OTRT] Savestate version mismatch for %s (got 8, expected 9)\n"},
        {"image hash", kWhole, [](std::vector<uint8_t>& b) { b[8] ^= 1; }, "[OTRT] Savestate ROM mismatch for %s\n"},
        {"image size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 16, 0x10000); }, "[OTRT] Savestate ROM mismatch for %s\n"},
        {"cartridge RAM size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 20, 0x8000); }, layout},
        {"work RAM size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 24, 0x2000); }, layout},
        {"video RAM size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 28, 0x2000); }, layout},
        {"OAM size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 32, 0xA0000); }, layout},
        {"HRAM size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 36, 128); }, layout},
        {"I/O size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 40, 128); }, layout},
        {"video unit size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 44, 0); },
         "[OTRT] Savestate PPU layout mismatch for %s\n"},
        {"sound unit size", kWhole, [](std::vector<uint8_t>& b) { put32(b, 48, 191); },
         "[OTRT] Savestate APU layout mismatch for %s\n"},
        {"work RAM bank 8", kWhole, [](std::vector<uint8_t>& b) { b[kCore + 0x163] = 8; }, range},
        {"video RAM bank 2", kWhole, [](std::vector<uint8_t>& b) { b[kCore + 0x164] = 2; }, range},
        {"cartridge RAM bank 16", kWhole, [](std::vector<uint8_t>& b) { b[kCore + 0x162] = 16; }, range},
        {"another cartridge type", kWhole, [](std::vector<uint8_t>& b) { b[kCore + 0x165] = 0x1B; }, range},
        {"multi-game wiring", kWhole, [](std::vector<uint8_t>& b) { b[kCore + 0x16A] = 1; }, range},
        {"a console model the program lacks", kWhole, [](std::vector<uint8_t>& b) { put32(b, kCore + 0x020, 2); }, range},
        {"video line 154", kWhole, [](std::vector<uint8_t>& b) { b[kPpu + offsetof(OTPpu, ly)] = 154; }, range},
        {"drawing line 200", kWhole, [](std::vector<uint8_t>& b) { b[kPpu + offsetof(OTPpu, line_counter)] = 200; }, range},
        {"video mode 4", kWhole, [](std::vector<uint8_t>& b) { put32(b, kPpu + offsetof(OTPpu, mode), 4); }, range},
        {"column 161", kWhole,
         [](std::vector<uint8_t>& b) { uint16_t x = 161; std::memcpy(&b[kPpu + offsetof(OTPpu, pixel_x)], &x, 2); },
         range},
        {"eleven line objects", kWhole, [](std::vector<uint8_t>& b) { b[kPpu + offsetof(OTPpu, line_object_count)] = 11; },
         range},
        {"line object 40", kWhole,
         [](std::vector<uint8_t>& b) {
             // The count of 1 puts the first index in use. OAM has 160 bytes at 4 per object, so
             // the highest object is 39 and 40 is one past it.
             b[kPpu + offsetof(OTPpu, line_object_count)] = 1;
             b[kPpu + offsetof(OTPpu, line_object_index)] = 40;
         },
         range},
        {"wave position 32", kWhole, [](std::vector<uint8_t>& b) { put32(b, kApu + offsetof(OTAudio, ch3_position), 32); },
         range},
        {"duty position 8", kWhole,
         [](std::vector<uint8_t>& b) { put32(b, kApu + offsetof(OTAudio, ch1_duty_position), 8); }, range},
        // Counters: the video unit one cycle ahead of the machine would owe almost 2^32 dots.
        {"video unit ahead of the machine", kWhole,
         [](std::vector<uint8_t>& b) { put32(b, kCore + 0x1DC, get32(b, kCore + 0x1C8) + 1); }, range},
        {"video unit a frame and a cycle behind", kWhole,
         [](std::vector<uint8_t>& b) { put32(b, kCore + 0x1DC, get32(b, kCore + 0x1C8) - 70225); }, range},
        {"clock remainder of a whole second", kWhole, [](std::vector<uint8_t>& b) { put32(b, kCore + 0x1B8, 0x400000); },
         range},
        {"clock remainder in the high word", kWhole, [](std::vector<uint8_t>& b) { put32(b, kCore + 0x1BC, 1); }, range},
        {"serial transfer of 4097 cycles", kWhole, [](std::vector<uint8_t>& b) { put32(b, kCore + 0x1A0, 4097); }, range},
    };

    OTContext* target = make_context(image);
    ASSERT_NE(target, nullptr);
    std::strcpy(target->save_id, "Quenmarsh");
    run_frames(target, 1, 5000);
    // Taken once, before the loop: all cases load into the same target, so a refused file that
    // changed anything also fails every later comparison.
    const Snapshot before(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        // The cut comes before the damage. Entries that damage bytes keep the full length, as
        // their offsets reach into the video and sound sections and would lie outside a shortened
        // vector.
        if (c.length != kWhole) bytes.resize(c.length);
        c.damage(bytes);
        std::string path = dir.write_file("damaged.state", bytes);
        ASSERT_FALSE(path.empty());
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ot_context_load_state_file(target, path.c_str()));
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        std::string expected = c.line;
        // The path is known only now, so the table holds %s in its place. Comparing the whole
        // captured text also proves that a single line was printed for the first fault found.
        size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_EQ(err, expected);
        EXPECT_EQ(out, "");
        expect_same(before, Snapshot(target));
    }

    // The unharmed file with trailing bytes loads.
    std::vector<uint8_t> longer = good;
    // The sizes in the header decide where the state ends, so 100 bytes after kEnd are ignored.
    // The target still has its state from before the refused files, and the equal pc shows that
    // this load took effect.
    longer.insert(longer.end(), 100, 0xEE);
    std::string path = dir.write_file("longer.state", longer);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ot_context_load_state_file(target, path.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(target->pc, source->pc);
    ot_context_destroy(target);
}

TEST_F(SavestateTest, a_context_of_another_image_or_another_sound_setup_refuses_the_file) {
    std::string path = save_source("other.state");
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool audio;
        std::string line;
    };
    // One image differs in contents but not in length, the other in length as well, so the first
    // can be told apart by the hash alone.
    std::vector<uint8_t> same_size = busy_cart_image('C');
    std::vector<uint8_t> longer = image;
    longer.resize(image.size() * 2, 0);
    // The third case uses the matching image, so it gets past the image check and fails on the
    // sound section, with a second line that tells the user how to run instead.
    const Case cases[] = {
        {"one title byte differs", same_size, true, "[OTRT] Savestate ROM mismatch for " + path + "\n"},
        {"image of another size", longer, true, "[OTRT] Savestate ROM mismatch for " + path + "\n"},
        {"no sound unit", image, false,
         "[OTRT] Savestate APU layout mismatch for " + path +
             "\n[OTRT] The state was made with sound on: load it in a run with sound (without --no-audio or "
             "--benchmark)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTContext* other = make_context(c.image, c.audio);
        ASSERT_NE(other, nullptr);
        // Taken anew for each case, because each context has its own image and, in the last one,
        // no sound unit.
        const Snapshot before(other);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ot_context_load_state_file(other, path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        expect_same(before, Snapshot(other));
        ot_context_destroy(other);
    }
}

TEST_F(SavestateTest, a_state_of_the_other_model_is_refused_and_the_machine_stays_as_it_was) {
    struct Case {
        int32_t saved_on;
        int32_t loaded_on;
        const char* line;
    };
    // Both contexts use the same image and both have sound, so the image and layout checks pass
    // and the model is what stops the load. The message names both models and the option that fits
    // the file.
    const Case cases[] = {
        {1, 0, "[OTRT] Savestate model mismatch for %s (the state is of the mk2, this run the mk1; start with --model mk2 to load it)\n"},
        {0, 1, "[OTRT] Savestate model mismatch for %s (the state is of the mk1, this run the mk2; start with --model mk1 to load it)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        OTContext* maker = make_context(image, true, c.saved_on);
        ASSERT_NE(maker, nullptr);
        run_frames(maker, 2, 4321);
        std::string path = dir.file("model.state");
        testing::internal::CaptureStdout();
        ASSERT_TRUE(ot_context_save_state_file(maker, path.c_str()));
        testing::internal::GetCapturedStdout();

        OTContext* target = make_context(image, true, c.loaded_on);
        ASSERT_NE(target, nullptr);
        // The target runs for a different time than the maker, so a partly applied state would
        // differ from the snapshot.
        run_frames(target, 1, 777);
        const Snapshot before(target);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ot_context_load_state_file(target, path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        std::string expected = c.line;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        expect_same(before, Snapshot(target));
        // The model is part of the configuration, which is stored in the core block: a refused
        // load must not have copied it over.
        EXPECT_EQ(target->config.model, c.loaded_on);

        // A machine of the state's own model takes it.
        OTContext* same = make_context(image, true, c.saved_on);
        ASSERT_NE(same, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ot_context_load_state_file(same, path.c_str()));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(same->pc, maker->pc);
        ot_context_destroy(same);
        ot_context_destroy(target);
        ot_context_destroy(maker);
    }
}

TEST_F(SavestateTest, a_file_saved_without_sound_is_refused_by_a_context_with_sound) {
    OTContext* quiet = make_context(image, false);
    ASSERT_NE(quiet, nullptr);
    std::string path = dir.file("quiet.state");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ot_context_save_state_file(quiet, path.c_str()));
    testing::internal::GetCapturedStdout();
    // Without a sound unit the file has no sound section and ends where that section would begin,
    // 192 bytes earlier than a file with sound.
    EXPECT_EQ(read_file(path).size(), (size_t)kApu);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_context_load_state_file(source, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] Savestate APU layout mismatch for " + path +
                  "\n[OTRT] The state was made with sound off: load it with --no-audio\n");
    ot_context_destroy(quiet);
}

TEST_F(SavestateTest, missing_inputs_fail_without_a_line_or_a_file) {
    std::string path = dir.file("nothing.state");
    OTContext* blank = ot_context_create(Quenmarsh_default_config());  // no image
    ASSERT_NE(blank, nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Null contexts, null or empty paths and a context without an image are refused before any
    // file is touched. They print nothing on either stream, so a caller that wants a message has
    // to give its own.
    EXPECT_FALSE(ot_context_save_state_file(nullptr, path.c_str()));
    EXPECT_FALSE(ot_context_save_state_file(source, nullptr));
    EXPECT_FALSE(ot_context_save_state_file(source, ""));
    EXPECT_FALSE(ot_context_save_state_file(blank, path.c_str()));
    EXPECT_FALSE(ot_context_load_state_file(nullptr, path.c_str()));
    EXPECT_FALSE(ot_context_load_state_file(blank, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(file_exists(path));
    ot_context_destroy(blank);
}

TEST_F(SavestateTest, cartridge_ram_announced_without_a_buffer_fails_the_save_and_leaves_no_file) {
    std::string path = dir.file("noram.state");
    uint8_t* eram = source->eram;
    // eram_size stays at 0x2000, so the context announces memory it cannot provide.
    source->eram = nullptr;
    testing::internal::CaptureStderr();
    bool ok = ot_context_save_state_file(source, path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // The pointer goes back before the checks, so that TearDown destroys the context with its
    // buffer in place whatever they find.
    source->eram = eram;
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "[OTRT] Failed to write savestate: " + path + "\n");
    EXPECT_FALSE(file_exists(path));
}

TEST_F(SavestateTest, loading_a_missing_file_names_it) {
    std::string path = dir.file("absent.state");
    const Snapshot before(source);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_context_load_state_file(source, path.c_str()));
    // The text in parentheses is the system's message for the failed open, here for a file that
    // does not exist.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OTRT] Failed to open savestate for reading: " + path + " (No such file or directory)\n");
    expect_same(before, Snapshot(source));
}

TEST_F(SavestateTest, a_save_into_a_missing_directory_fails_with_the_open_line) {
    std::string path = dir.file("no/such/dir/x.state");
    // The save creates no directories: with the parent missing, the staged file cannot be opened
    // either, and the line speaks of opening instead of writing.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_context_save_state_file(source, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] Failed to open savestate for writing: " + path + " (No such file or directory)\n");
    EXPECT_FALSE(file_exists(path));
}

TEST_F(SavestateTest, a_successful_save_replaces_the_older_file_and_leaves_no_temporary) {
    std::string path = dir.write_file("slot.state", {1, 2, 3});
    save_source("slot.state");
    std::vector<uint8_t> expected;
    ASSERT_TRUE(ot_context_save_state_buffer(source, &expected));
    // The file holds exactly what the buffer variant produces, and none of the three older bytes.
    // This also shows that saving does not change the context, since the buffer is made after the
    // file.
    EXPECT_TRUE(read_file(path) == expected);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"slot.state"});
}

TEST_F(SavestateTest, a_save_whose_writes_fail_keeps_the_older_file_and_reports_failure) {
    std::string path = dir.write_file("kept.state", {1, 2, 3});
    // A file-size limit far below a savestate makes the writes fail part way.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write returns an error instead, so this has to come before setrlimit.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // 4096 bytes is less than the work RAM section alone. Only the soft limit is lowered, so it
    // can be raised again without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    bool ok = ot_context_save_state_file(source, path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // The limit holds for the whole process, including later tests and their files, so it is
    // lifted before any check runs. The signal handler follows it, for the reverse reason of the
    // order above.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "[OTRT] Failed to write savestate: " + path + " (File too large)\n");
    EXPECT_TRUE(read_file(path) == std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"kept.state"});
}

TEST_F(SavestateTest, a_save_onto_anything_but_a_regular_file_is_refused_and_leaves_it_alone) {
    // A directory, a pipe, a socket or a device is no savestate: it is never renamed over.
    std::string occupied = dir.file("occupied");
    ASSERT_EQ(mkdir(occupied.c_str(), 0700), 0);
    ASSERT_FALSE(dir.write_file("occupied/inside", {1}).empty());
    std::string pipe = dir.file("pipe.state");
    // Opening a pipe for writing waits until somebody reads from it, so the save has to look at
    // the file type before a plain open; otherwise this test would hang.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string socket_path = dir.file("socket.state");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, and strcpy also writes the terminator, so the path must be
    // strictly shorter than the array. A long temporary directory stops the test here.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string device = dir.file("device.state");
    // The link itself could be renamed over, but it leads to a device: the type that counts is
    // that of the target.
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    for (const std::string& path : {occupied, pipe, socket_path, device}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ot_context_save_state_file(source, path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[OTRT] Failed to write savestate: " + path + " (not a regular file)\n");
    }
    // Closing the socket does not remove its name from the directory, so the checks below still
    // find it.
    close(sock);
    struct stat st;
    // lstat looks at the entry itself without following a link, so it shows whether a regular file
    // has taken its place. The last check adds that no staged file was left beside the four.
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(socket_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(device));
    EXPECT_TRUE(file_exists(occupied + "/inside"));
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"device.state", "occupied", "pipe.state", "socket.state"}));
}

TEST_F(SavestateTest, a_savestate_path_that_is_a_link_is_written_through_to_its_file) {
    ASSERT_FALSE(dir.write_file("real.state", {1}).empty());
    // A relative link target is resolved from the directory of the link, not from the working
    // directory of the test.
    ASSERT_EQ(symlink("real.state", dir.file("link.state").c_str()), 0);
    save_source("link.state");
    // Renaming the staged file onto the link's own name would replace the link and leave
    // real.state with its old byte. The rename therefore has to go to the resolved path.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.state")));
    std::vector<uint8_t> expected;
    ASSERT_TRUE(ot_context_save_state_buffer(source, &expected));
    EXPECT_TRUE(read_file(dir.file("real.state")) == expected);
}

TEST_F(SavestateTest, loading_anything_but_a_regular_file_fails_at_once_as_for_a_missing_file) {
    std::string pipe = dir.file("pipe.state");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string zero = dir.file("zero.state");
    // /dev/zero never reports an end, so reading it to the end would not finish, and opening a
    // pipe for reading waits for a writer. Both have to be refused by type before any read.
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const Snapshot before(source);
    for (const std::string& path : {pipe, zero, dir.path}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ot_context_load_state_file(source, path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OTRT] Failed to open savestate for reading: " + path + " (not a regular file)\n");
    }
    expect_same(before, Snapshot(source));
}

TEST_F(SavestateTest, the_temporary_file_reaches_the_disk_before_it_is_renamed_into_place) {
    std::string path = dir.write_file("synced.state", {1, 2, 3});
    // The save works on the resolved path, and the temporary directory may itself lie behind a
    // link, so the recorded names are compared with the canonical form.
    std::string resolved = std::filesystem::canonical(path).string();
    // Created after the older file is written, so the recorded events belong to the save alone.
    FileCallRecorder recorder;
    save_source("synced.state");
    ASSERT_FALSE(recorder.calls.events.empty());
    // The staged file's name is not fixed, so it is taken from the first event and then required
    // in the others. The rfind with position 0 is a test for a prefix: the staged file lies next
    // to the target, and a rename within one directory replaces the target in one step.
    std::string staged = recorder.calls.events[0].substr(std::strlen("fsync "));
    EXPECT_EQ(staged.rfind(resolved + ".tmp.", 0), 0u) << staged;
    // The order matters: a rename before the first fsync could leave the final name on a file
    // whose contents are not on disk yet. The last fsync is on the directory, which is where the
    // new name is stored.
    const std::vector<std::string> expected = {
        "fsync " + staged,
        "rename " + staged + " " + resolved,
        "fsync " + std::filesystem::path(resolved).parent_path().string(),  // the rename itself
    };
    EXPECT_EQ(recorder.calls.events, expected);
}

TEST_F(SavestateTest, a_save_that_cannot_reach_the_disk_keeps_the_older_file_and_reports_failure) {
    std::string path = dir.write_file("kept.state", {1, 2, 3});
    FileCallRecorder recorder;
    // The data is written in full and only the commit fails, unlike the file-size test, where the
    // writes themselves break off.
    recorder.calls.fail_fsync = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ot_context_save_state_file(source, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] Failed to write savestate: " + path + " (Input/output error)\n");
    EXPECT_TRUE(read_file(path) == std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"kept.state"});
    // The one event is the failed fsync; neither a rename nor a sync of the directory may follow
    // it.
    EXPECT_EQ(recorder.calls.events.size(), 1u) << "nothing is renamed after a failed commit";
}

TEST(SavestateCoreBlock, every_field_sits_at_its_offset_and_the_rest_stays_zero) {
    // The context is value-initialised, so fields that are not listed start at zero, and it is
    // filled by hand without a cartridge.
    std::unique_ptr<OTContext> ctx(new OTContext{});
    OTContext& c = *ctx;
    struct Field { uint16_t offset; void* field; uint16_t size; };
// Records the offset in the block together with the address and size of the member in c. The table
// thus states the file layout independently of the capture code: a field added to the block needs
// a line here, and a changed offset means a changed file format.
#define F(off, member) Field{(uint16_t)(off), &c.member, (uint16_t)sizeof(c.member)}
    std::vector<Field> fields = {
        F(0x000, f), F(0x001, a), F(0x002, c), F(0x003, b), F(0x004, e), F(0x005, d), F(0x006, l), F(0x007, h),
        F(0x008, sp), F(0x00A, pc), F(0x00C, f_z), F(0x00D, f_n), F(0x00E, f_h), F(0x00F, f_c), F(0x010, ime),
        F(0x011, ime_pending), F(0x012, halted), F(0x013, stopped), F(0x014, stop_mode_active), F(0x015, halt_bug),
        F(0x016, single_step), F(0x017, mk2_double_speed), F(0x018, mk2_system_cycle_remainder), F(0x020, config),
        F(0x160, rom_bank), F(0x162, ram_bank), F(0x163, wram_bank), F(0x164, vram_bank), F(0x165, mbc_type),
        F(0x166, ram_enabled), F(0x167, mbc_mode), F(0x168, rom_bank_lower), F(0x169, rom_bank_upper),
        F(0x16A, mbc1_multicart), F(0x16B, rtc_mode), F(0x16C, rtc_reg), F(0x16D, last_joypad), F(0x16E, in_fallback),
        F(0x170, fallback_bank), F(0x172, coverage_gap.flag), F(0x173, coverage_gap.opcode),
        F(0x174, coverage_gap.bank), F(0x176, first_fallback_bank), F(0x178, last_fallback_bank),
        F(0x17A, fallback_pc), F(0x17C, first_fallback_pc), F(0x17E, last_fallback_pc), F(0x180, div_counter),
        F(0x182, tima_reload_state), F(0x184, dma.active), F(0x185, dma.pending), F(0x186, dma.source_high),
        F(0x187, dma.active_source_high), F(0x188, dma.progress), F(0x18A, dma.cycles_remaining),
        F(0x18C, dma.start_delay), F(0x18E, hdma.source), F(0x190, hdma.dest), F(0x192, hdma.blocks_remaining),
        F(0x193, hdma.active), F(0x194, hdma.hblank_mode), F(0x196, deferred_cycles), F(0x198, deferred_guard),
        F(0x19C, serial_active), F(0x19D, serial_fast), F(0x1A0, serial_cycles_left), F(0x1A8, rtc.s),
        F(0x1A9, rtc.m), F(0x1AA, rtc.h), F(0x1AB, rtc.dl), F(0x1AC, rtc.dh), F(0x1AD, rtc.latched_s),
        F(0x1AE, rtc.latched_m), F(0x1AF, rtc.latched_h), F(0x1B0, rtc.latched_dl), F(0x1B1, rtc.latched_dh),
        F(0x1B2, rtc.latch_state), F(0x1B8, rtc.last_time), F(0x1C0, rtc.active), F(0x1C8, cycles),
        F(0x1D0, total_cycles), F(0x1D8, frame_cycles), F(0x1DC, last_sync_cycles), F(0x1E0, run_budget),
        F(0x1E4, run_budget_start), F(0x1E8, frame_done), F(0x1E9, lcd_off), F(0x1EC, lcd_off_start_cycles),
        F(0x1F0, lcd_off_start_frame_cycles), F(0x1F4, frame_lcd_off_cycles), F(0x1F8, lcd_transitions),
        F(0x1FC, lcd_spans), F(0x200, last_lcd_off_span), F(0x208, total_lcd_off_cycles),
        F(0x210, total_lcd_transitions), F(0x218, span_index), F(0x220, fallbacks), F(0x228, total_fallbacks),
        F(0x230, interpreter_entries), F(0x238, interpreter_instructions), F(0x240, interpreter_cycles),
        F(0x248, interp_instr), F(0x250, interp_cycles), F(0x258, coverage_gap.pc), F(0x4E0, completed_frames),
    };
    for (int i = 0; i < OT_MAX_HOTSPOTS; ++i) {
        // Each hotspot takes 40 bytes from 0x260 on, and 0x4E0, where completed_frames starts,
        // leaves room for 16 of them. The second begins at 0x288. The byte after used and the two
        // after pc are gaps that have to be zero.
        const uint16_t at = uint16_t(0x260 + 40 * i);
        fields.insert(fields.end(), {F(at + 0, hotspots[i].used), F(at + 2, hotspots[i].bank), F(at + 4, hotspots[i].pc),
                                     F(at + 8, hotspots[i].entries), F(at + 16, hotspots[i].instructions),
                                     F(at + 24, hotspots[i].cycles), F(at + 32, hotspots[i].last_frame)});
    }
#undef F
    // Every field gets its own recognisable bytes.
    uint8_t next = 1;
    for (const Field& f : fields) {
        uint8_t* bytes = (uint8_t*)f.field;
        // Setting the lowest bit keeps every byte nonzero, also when next wraps: the bytes run 1,
        // 3, 3, 5, 5 and so on. A field that the capture leaves out would read as zero and fail
        // the comparison.
        for (uint16_t i = 0; i < f.size; ++i) bytes[i] = next++ | 1;
    }
    // Set after the fill and outside the table, because the id is compared as a string.
    std::strcpy(c.save_id, "Quenmarsh");
    OTCoreStateBlock block;
    // The block starts out full of 0xCC, so a zero in a gap proves that the capture cleared it.
    // Otherwise leftover memory would end up in the file, and two saves of the same state could
    // differ.
    std::memset(block.bytes, 0xCC, sizeof block.bytes);
    otrt_capture_core_state(&c, &block);

    std::vector<bool> covered(OT_CORE_STATE_BLOCK_SIZE, false);
    for (const Field& f : fields) {
        EXPECT_EQ(std::memcmp(block.bytes + f.offset, f.field, f.size), 0) << "field at 0x" << std::hex << f.offset;
        for (uint16_t i = 0; i < f.size; ++i) covered[f.offset + i] = true;
    }
    EXPECT_STREQ((const char*)block.bytes + 0x120, "Quenmarsh");
    // The id has 64 bytes, from 0x120 up to rom_bank at 0x160. They are all marked, so what
    // follows the terminator is not checked.
    for (int i = 0; i < 64; ++i) covered[0x120 + i] = true;
    for (size_t i = 0; i < covered.size(); ++i) {
        // What remains are the gaps between fields. A value stored in one of them without an entry
        // in the table shows up here with its offset.
        if (!covered[i]) {
            EXPECT_EQ(block.bytes[i], 0) << "unlisted byte 0x" << std::hex << i;
        }
    }

    // Restoring into a blank context brings every field back.
    std::unique_ptr<OTContext> blank(new OTContext{});
    otrt_restore_core_state(blank.get(), &block);
    for (const Field& f : fields) {
        // The table points into c, so the distance of the field from the start of c is applied to
        // the blank context to find the same member there.
        const uint8_t* restored = (const uint8_t*)blank.get() + ((const uint8_t*)f.field - (const uint8_t*)&c);
        EXPECT_EQ(std::memcmp(restored, f.field, f.size), 0) << "field at 0x" << std::hex << f.offset;
    }
}

}  // namespace
