// Context creation, power-on state, reset, destruction and cartridge image load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/state/persistence.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"

namespace {

ContextPtr make_context(int model, uint8_t compat) { return make_bare_context(model, compat); }

// A title whose bytes add up to the wanted checksum.
std::string title_with_sum(uint8_t sum) {
    // A one-byte title adds up to that byte itself, so title_with_sum(0x43) gives a title whose
    // checksum is 0x43.
    std::string title(1, (char)sum);
    return title;
}

// One row of the power-on table. The fields from model to title_sum are inputs that shape the
// context and the image; the fields from a onwards are the expected state after loading.
struct PowerOnCase {
    const char* name;
    int model;
    uint8_t compat;
    uint8_t old_licensee;
    // Holds two characters and the terminator. An empty string leaves both characters zero, which
    // matches no two-character code in the table.
    char new_licensee[3];
    uint64_t image_size;
    uint8_t title_sum;
    uint8_t a, f, b, c, d, e, h, l;
    // The flags are kept as separate bytes next to the packed f, so a row states both forms and
    // they must agree: 0xB0 goes with 1, 0, 1, 1 and 0x80 with 1, 0, 0, 0.
    uint8_t z, n, hf, cf;
    // The full 16-bit divider. Its high byte is what register 0x04 shows, so 0xABCC appears there
    // as 0xAB.
    uint16_t div;
    uint8_t sc, key1, svbk;
};

// In the compatibility rows B carries the title checksum when the licensee matches and 0x00 when
// it does not. HL is 0x991A for the checksums 0x43 and 0x58 and 0x007C otherwise. A new row has to
// keep B, HL and title_sum consistent with this.
const PowerOnCase kPowerOnCases[] = {
    {"mk1", 0, 0, 0x01, "", 0x8000, 0x20, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 1, 0, 1, 1, 0xABCC, 0x7E, 0x00, 0x00},
    {"mk1_compat_flag_cleared", 0, 1, 0x01, "", 0x8000, 0x20, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 1, 0, 1, 1, 0xABCC, 0x7E, 0x00, 0x00},
    {"mk2_native", 1, 0, 0x01, "", 0x8000, 0x20, 0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 1, 0, 0, 0, 0x0000, 0x7F, 0x7E, 0xF8},
    {"compat_old_licensee", 1, 1, 0x01, "", 0x8000, 0x20, 0x11, 0x80, 0x00, 0x20, 0x00, 0x08, 0x00, 0x7C, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
    {"compat_new_licensee_01", 1, 1, 0x33, "01", 0x8000, 0x21, 0x11, 0x80, 0x00, 0x21, 0x00, 0x08, 0x00, 0x7C, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
    {"compat_new_licensee_other", 1, 1, 0x33, "02", 0x8000, 0x21, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
    {"compat_other_licensee", 1, 1, 0x08, "", 0x8000, 0x21, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
    {"compat_checksum_43", 1, 1, 0x01, "", 0x8000, 0x43, 0x11, 0x80, 0x00, 0x43, 0x00, 0x08, 0x99, 0x1A, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
    {"compat_checksum_58", 1, 1, 0x01, "", 0x8000, 0x58, 0x11, 0x80, 0x00, 0x58, 0x00, 0x08, 0x99, 0x1A, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
    // The licensee byte 0x14B lies past 0x146: an image that stops inside the header gives no checksum.
    {"compat_header_cut_at_0x14c", 1, 1, 0x01, "", 0x14C, 0x43, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
    {"compat_header_cut_at_0x14f", 1, 1, 0x01, "", 0x14F, 0x43, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
    // A mode value other than 0 or 1 keeps the colour console's I/O page but the monochrome registers.
    {"mk2_unknown_mode_takes_mk1_registers", 1, 2, 0x01, "", 0x8000, 0x43, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 1, 0, 1, 1, 0xABCC, 0x7F, 0x7E, 0xF8},
    {"compat_whole_header_only", 1, 1, 0x01, "", 0x150, 0x43, 0x11, 0x80, 0x00, 0x43, 0x00, 0x08, 0x99, 0x1A, 1, 0, 0, 0, 0x2678, 0x7F, 0x7E, 0xF8},
};

// Adds no state of its own; it exists so that one test body can run once for each row of the
// table.
class PowerOn : public ::testing::TestWithParam<PowerOnCase> {};

TEST_P(PowerOn, loads_the_registers_flags_divider_and_io_of_the_configuration) {
    const PowerOnCase& c = GetParam();
    TestCart cart;
    cart.size = c.image_size;
    cart.title = title_with_sum(c.title_sum);
    cart.old_licensee = c.old_licensee;
    // Two characters are copied one by one; the terminator of the row's string is left behind.
    cart.new_licensee[0] = c.new_licensee[0];
    cart.new_licensee[1] = c.new_licensee[1];
    std::vector<uint8_t> image = build_test_cart(cart);

    // The row's compat value is passed on for model 0 too, so that the mk1 row with compat 1 can
    // show that the setting gets dropped.
    ContextPtr ctx = make_context(c.model, c.compat);
    ASSERT_TRUE(ctx);
    // B and HL depend on the title and licensee in the image, so the registers are compared after
    // the load and not straight after creation.
    ASSERT_TRUE(Quenmarsh_init(ctx.get(), image.data(), image.size()));

    // On model 0 the stored mode must read 0 whatever was asked for. On model 1 the value is kept
    // unchanged, even the unknown 2.
    EXPECT_EQ(ctx->config.mk2_compatibility_mode, c.model == 1 ? c.compat : 0);
    EXPECT_EQ(ctx->a, c.a);
    // The packed byte and the four flag bytes are separate storage, so both are checked; one could
    // be right while the other is stale.
    EXPECT_EQ(ctx->f, c.f);
    EXPECT_EQ(ctx->b, c.b);
    EXPECT_EQ(ctx->c, c.c);
    EXPECT_EQ(ctx->d, c.d);
    EXPECT_EQ(ctx->e, c.e);
    EXPECT_EQ(ctx->h, c.h);
    EXPECT_EQ(ctx->l, c.l);
    EXPECT_EQ(ctx->f_z, c.z);
    EXPECT_EQ(ctx->f_n, c.n);
    EXPECT_EQ(ctx->f_h, c.hf);
    EXPECT_EQ(ctx->f_c, c.cf);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->div_counter, c.div);

    const uint8_t* io = ctx->io;
    EXPECT_EQ(io[0x00], 0xCF);
    EXPECT_EQ(io[0x01], 0x00);
    EXPECT_EQ(io[0x02], c.sc);
    // Ties the visible register to the internal counter: 0x2678 must show as 0x26. Setting one
    // without the other would make the first divider read disagree with later ones.
    EXPECT_EQ(io[0x04], c.div >> 8);
    EXPECT_EQ(io[0x07], 0xF8);
    EXPECT_EQ(io[0x0F], 0xE1);
    EXPECT_EQ(io[0x10], 0x80);
    EXPECT_EQ(io[0x1A], 0x7F);
    EXPECT_EQ(io[0x26], 0xF1);
    EXPECT_EQ(io[0x4D], c.key1);
    // The colour-only registers are read from the raw I/O array here. On model 0 their bytes stay
    // zero, which is not a statement about what a program reads at these addresses.
    EXPECT_EQ(io[0x4F], c.model == 1 ? 0xFE : 0x00);
    EXPECT_EQ(io[0x55], c.model == 1 ? 0xFF : 0x00);
    EXPECT_EQ(io[0x56], c.model == 1 ? 0x3E : 0x00);
    EXPECT_EQ(io[0x70], c.svbk);
    EXPECT_EQ(io[OT_IO_IE], 0x00);
    // This register is read through the bus instead of the array, so the check covers the value a
    // running program gets.
    EXPECT_EQ(ot_read8(ctx.get(), 0xFF46), c.model == 1 ? 0x00 : 0xFF);
    EXPECT_EQ(ctx->rom_bank, 1);
    EXPECT_EQ(ctx->wram_bank, 1);
    EXPECT_EQ(ctx->last_joypad, 0xFF);
}

// The row name becomes the test name suffix. GoogleTest accepts letters, digits and underscores
// there and needs the names to be unique, so new rows must follow that.
INSTANTIATE_TEST_SUITE_P(Configurations, PowerOn, ::testing::ValuesIn(kPowerOnCases),
                         [](const ::testing::TestParamInfo<PowerOnCase>& info) { return std::string(info.param.name); });

struct TimedRead {
    uint8_t reg;       // I/O register, read with LDH A,(reg)
    // Must be at least 11, and 11 more than a multiple of 4. A later read must come at least 24
    // cycles after the one before it, as the load and store of a read take that long.
    uint32_t at;       // cycles after the entry at which the read's access happens
    uint8_t expected;  // what the console gives
};

// A program that makes each read's access come `at` cycles after the entry (LDH A,(n) spends 11
// cycles before its access), stores the values in HRAM from 0xFF80 on and then loops.
std::vector<uint8_t> timed_reads_program(const std::vector<TimedRead>& reads) {
    std::vector<uint8_t> code;
    // Cycles used by the code emitted so far, counted from the entry.
    uint32_t now = 0;
    uint8_t slot = 0x80;
    for (const TimedRead& r : reads) {
        // The instruction has to begin 11 cycles before the wanted access. The arithmetic is
        // unsigned, so a time that is too early would wrap to a huge wait instead of going
        // negative.
        uint32_t start = r.at - 11;
        uint32_t wait = start - now;
        // 20 cycles is the cheapest loop, with n = 1. A shorter wait would give n = 0, which the
        // CPU counts as 256 rounds.
        while (wait >= 20) {  // LD B,n / DEC B / JR NZ: 16 n + 4 cycles
            // The count must fit in one byte. A wait of 4364 takes n = 255 for 4084 cycles, then n
            // = 17 for 276 more, and leaves 4 for a single NOP.
            uint32_t n = std::min<uint32_t>(255, (wait - 4) / 16);
            code.insert(code.end(), {0x06, (uint8_t)n, 0x05, 0x20, 0xFD});
            wait -= 16 * n + 4;
        }
        // NOPs of 4 cycles fill the rest. The wait has to be a multiple of 4, otherwise the
        // subtraction skips past zero and the loop does not end.
        for (; wait; wait -= 4) code.push_back(0x00);
        // Two instructions of 12 cycles: load the register into A, then store A in the next HRAM
        // slot. That is the 24 added to the start time below.
        code.insert(code.end(), {0xF0, r.reg, 0xE0, slot++});
        now = start + 24;
    }
    // A jump to itself, two bytes long, which gives the runner a stable address to stop at.
    code.insert(code.end(), {0x18, 0xFE});
    return code;
}

struct PowerOnReads {
    const char* name;
    int model;
    uint8_t compat;
    std::vector<TimedRead> reads;
};

TEST(PowerOnPhase, reads_at_fixed_cycles_after_the_entry_give_the_consoles_values) {
    // The mk2 rows follow from the power-on divider 0x2678, which reaches 0x2700 after 136 cycles:
    // a read at 135 still sees 0x26 and one at 139 sees 0x27. These two lie 4 cycles apart, too
    // close for one program, so they are separate rows.
    const PowerOnReads rows[] = {
        // mk1: the video unit starts at the very end of line 153, so line 9 is in HBlank and
        // LY already shows line 10 at these points.
        {"mk1", 0, 0, {{0x41, 4375, 0x80}, {0x44, 4559, 0x0A}}},
        // mk2 with a monochrome cartridge: the read 139 cycles after the entry is the first
        // that sees the divider at 0x27.
        {"mk2 compatibility, one step early", 1, 1, {{0x04, 135, 0x26}}},
        {"mk2 compatibility", 1, 1,
         {{0x04, 139, 0x27}, {0x04, 439, 0x28}, {0x04, 559, 0x28}, {0x04, 739, 0x29}, {0x04, 939, 0x2A},
          {0x04, 1439, 0x2C}}},
    };
    for (const PowerOnReads& row : rows) {
        std::vector<uint8_t> code = timed_reads_program(row.reads);
        TestCart cart;
        cart.blocks = {{0, 0x0100, code}};
        ContextPtr ctx = make_test_context(cart, row.model, row.compat);
        ASSERT_TRUE(ctx) << row.name;
        // The last two bytes of the program are the closing jump, so this is its address. Reaching
        // it means that the stores before it have been done.
        uint16_t final_loop = (uint16_t)(0x0100 + code.size() - 2);
        run_until_pc(ctx.get(), final_loop);
        // If the run stopped anywhere else, the HRAM slots could not be trusted to hold the reads,
        // so the comparison is not attempted.
        ASSERT_EQ(ctx->pc, final_loop) << row.name;
        // Slot i lies at 0xFF80 + i, in the order in which the reads are listed.
        for (size_t i = 0; i < row.reads.size(); ++i) {
            EXPECT_EQ(ctx->hram[i], row.reads[i].expected) << row.name << ", read at " << row.reads[i].at;
        }
    }
}

TEST(PowerOnPhase, the_games_start_up_wait_ends_with_the_consoles_divider_on_mk1) {
    // The game's path from the entry: NOP / JP 0x0150; JP 0x01E5; interrupts and registers set,
    // LCDC = 0x80, LY polled for 0x94; then DIV stored in HRAM.
    TestCart cart;
    cart.blocks = {{0, 0x0100, {0x00, 0xC3, 0x50, 0x01}},
                   {0, 0x0150, {0xC3, 0xE5, 0x01}},
                   {0, 0x01E5, {0x3E, 0x01, 0xF3, 0xE0, 0x0F, 0xE0, 0xFF,               // A = 1, DI, IF, IE
                                0xAF, 0xE0, 0x42, 0xE0, 0x43, 0xE0, 0x41, 0xE0, 0x01, 0xE0, 0x02,  // SCY .. SC = 0
                                0x3E, 0x80, 0xE0, 0x40,                                // LCDC = 0x80
                                0xF0, 0x44, 0xFE, 0x94, 0x20, 0xFA,                    // wait for LY 0x94
                                0xF0, 0x04, 0xE0, 0x80, 0x18, 0xFE}}};
    ContextPtr ctx = make_test_context(cart);
    ASSERT_TRUE(ctx);
    // The code from 0x01E5 is 32 bytes long up to the closing jump, which puts that jump at
    // 0x0205. By then DIV has been stored at 0xFF80. Changing the block's length moves this
    // address.
    run_until_pc(ctx.get(), 0x0205);
    ASSERT_EQ(ctx->pc, 0x0205);
    EXPECT_EQ(ctx->hram[0], 0xB3);
}

TEST(ContextCreate, without_configuration_is_mk1_with_sound_and_serial_on) {
    OTContext* ctx = ot_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, 0);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved_word, 100u);
    // Compares the record byte by byte, so fields without a check of their own are covered as
    // well.
    EXPECT_EQ(std::memcmp(&ctx->config, Quenmarsh_default_config(), sizeof(OTConfig)), 0);
    // Creation alone already loads the mk1 registers; no image is needed for that.
    EXPECT_EQ(ctx->a, 0x01);
    EXPECT_EQ(ctx->rtc.active, 1);
    EXPECT_NE(ctx->wram, nullptr);
    EXPECT_NE(ctx->vram, nullptr);
    EXPECT_NE(ctx->oam, nullptr);
    EXPECT_NE(ctx->hram, nullptr);
    EXPECT_NE(ctx->io, nullptr);
    // This test holds a raw pointer, so it releases the context by hand. The checks after the null
    // test do not abort, so this line is reached even when one fails.
    ot_context_destroy(ctx);
}

TEST(ContextCreate, copies_the_whole_configuration_record) {
    OTConfig config = *Quenmarsh_default_config();
    config.model = 1;
    config.rtc_override_enabled = 1;
    // Larger than 32 bits can hold, so a copy that narrowed the time would be noticed.
    config.rtc_override_unix_time = 1234567890123LL;
    std::strcpy(config.policy_id, "policy");
    config.audio_enabled = 0;
    ContextPtr ctx(ot_context_create(&config));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(std::memcmp(&ctx->config, &config, sizeof(OTConfig)), 0);
    // With sound switched off in the configuration no audio unit is created, so users of apu have
    // to expect null.
    EXPECT_EQ(ctx->apu, nullptr);
}

TEST(ContextReset, without_power_on_keeps_registers_and_divider_but_clears_io_and_bank_state) {
    ContextPtr ctx = make_context(1, 0);
    ASSERT_TRUE(ctx);
    // The values set from here on differ from both the power-on and the reset values, so that a
    // kept field and a cleared one can be told apart.
    ctx->a = 0x42;
    ctx->sp = 0xC123;
    ctx->div_counter = 0x1234;
    ctx->io[0x05] = 0x77;
    ctx->io[OT_IO_IE] = 0x1F;
    ctx->rom_bank = 7;
    ctx->rom_bank_lower = 7;
    ctx->wram_bank = 5;
    ctx->vram_bank = 1;
    ctx->ram_enabled = 1;
    ctx->ime = 1;
    ctx->halted = 1;
    ctx->cycles = 999;
    ctx->wram[0] = 0x5A;

    ot_context_reset(ctx.get(), false);

    EXPECT_EQ(ctx->a, 0x42);
    EXPECT_EQ(ctx->sp, 0xC123);
    EXPECT_EQ(ctx->div_counter, 0x1234);
    EXPECT_EQ(ctx->io[0x05], 0x00);
    // Zero and not the power-on value 0xCF: this kind of reset clears the I/O page without loading
    // the start-up values into it.
    EXPECT_EQ(ctx->io[0x00], 0x00);
    EXPECT_EQ(ctx->io[OT_IO_IE], 0x00);
    // Bank 1 is the resting value for the switchable ROM and work RAM areas, while the video RAM
    // bank goes back to 0.
    EXPECT_EQ(ctx->rom_bank, 1);
    EXPECT_EQ(ctx->rom_bank_lower, 1);
    EXPECT_EQ(ctx->wram_bank, 1);
    EXPECT_EQ(ctx->vram_bank, 0);
    EXPECT_EQ(ctx->ram_enabled, 0);
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->halted, 0);
    // The cycle count runs on across the reset, so times measured against it stay valid. Work RAM
    // contents survive too.
    EXPECT_EQ(ctx->cycles, 999u);
    EXPECT_EQ(ctx->wram[0], 0x5A);
}

TEST(ContextLifeCycle, null_context_is_ignored) {
    ot_context_reset(nullptr, true);
    ot_context_destroy(nullptr);
    OTPlatformCallbacks table{};
    ot_set_platform_callbacks(nullptr, &table);
    ContextPtr ctx = make_context(0, 0);
    ot_set_platform_callbacks(ctx.get(), nullptr);
    // A null table leaves the slots as they were, which here is still empty.
    EXPECT_EQ(ctx->callbacks.load_battery_ram, nullptr);
}

// Fits both the battery and the clock loader slot, because the two share one signature.
bool refuse_load(OTContext*, const char*, uint8_t*, size_t) { return false; }
void drop_sample(OTContext*, int16_t, int16_t) {}

TEST(ContextLifeCycle, callback_table_is_copied_slot_by_slot) {
    ContextPtr ctx = make_context(0, 0);
    OTPlatformCallbacks table{};
    table.sample_sink = drop_sample;
    table.load_battery_ram = refuse_load;
    table.load_rtc = refuse_load;
    ot_set_platform_callbacks(ctx.get(), &table);
    EXPECT_EQ(ctx->callbacks.sample_sink, drop_sample);
    EXPECT_EQ(ctx->callbacks.load_battery_ram, refuse_load);
    EXPECT_EQ(ctx->callbacks.load_rtc, refuse_load);
    // A slot left empty in the table arrives as null.
    EXPECT_EQ(ctx->callbacks.save_battery_ram, nullptr);
}

// The callbacks are plain function pointers and cannot carry counters, so the counts live here. A
// test that uses them has to zero them first.
int g_battery_loads = 0;
int g_clock_loads = 0;
bool count_battery_load(OTContext*, const char*, uint8_t*, size_t) {
    g_battery_loads++;
    return false;
}
bool count_clock_load(OTContext*, const char*, uint8_t*, size_t) {
    g_clock_loads++;
    return false;
}

TEST(ContextLifeCycle, callbacks_installed_after_the_load_read_persistence_once) {
    TestCart cart;
    cart.cart_type = 0x10;  // clock, RAM and battery
    cart.ram_size_code = 0x02;
    std::vector<uint8_t> image = build_test_cart(cart);
    ContextPtr ctx = make_context(0, 0);
    ASSERT_TRUE(Quenmarsh_init(ctx.get(), image.data(), image.size()));
    // Zeroed after the load and right before the table is installed, so the counts below come from
    // the installation alone.
    g_battery_loads = g_clock_loads = 0;

    OTPlatformCallbacks table{};
    table.load_battery_ram = count_battery_load;
    table.load_rtc = count_clock_load;
    ot_set_platform_callbacks(ctx.get(), &table);
    // The checks ask for at least one call and leave the exact number open; the later comparisons
    // use whatever number was seen here.
    EXPECT_GT(g_battery_loads, 0);
    EXPECT_GT(g_clock_loads, 0);

    // A second table while the battery loader is already set loads nothing again.
    int battery_after_first = g_battery_loads, clock_after_first = g_clock_loads;
    ot_set_platform_callbacks(ctx.get(), &table);
    EXPECT_EQ(g_battery_loads, battery_after_first);
    EXPECT_EQ(g_clock_loads, clock_after_first);

    // Neither does a table without a battery loader on a context that has none.
    ContextPtr other = make_context(0, 0);
    ASSERT_TRUE(Quenmarsh_init(other.get(), image.data(), image.size()));
    OTPlatformCallbacks clock_only{};
    clock_only.load_rtc = count_clock_load;
    ot_set_platform_callbacks(other.get(), &clock_only);
    // A clock loader alone does not trigger a load. The trigger is the battery loader slot going
    // from empty to set, so both loaders should be installed in one table.
    EXPECT_EQ(g_clock_loads, clock_after_first);
}

struct ChecksumCase {
    const char* name;
    uint64_t size;
    uint8_t old_licensee;
    char new_licensee[3];
    bool expect_sum;
};

TEST(TitleChecksum, needs_the_whole_header_and_the_makers_licensee) {
    // The two-character code counts only when the old licensee byte is 0x33. That is why 0x02 with
    // "01" gives no checksum although "01" is accepted in the second row.
    const ChecksumCase cases[] = {
        {"old_licensee", 0x8000, 0x01, "", true},
        {"new_licensee", 0x8000, 0x33, "01", true},
        {"new_licensee_other", 0x8000, 0x33, "10", false},
        {"other_licensee", 0x8000, 0x02, "01", false},
        {"header_only", 0x150, 0x01, "", true},
        {"header_cut_before_licensee", 0x14B, 0x01, "", false},
        {"header_cut_after_licensee", 0x14F, 0x01, "", false},
    };
    for (const ChecksumCase& c : cases) {
        TestCart cart;
        // The header ends at 0x14F, so 0x150 is the smallest size that holds all of it; the row
        // with 0x14F lacks just the last byte.
        cart.size = c.size;
        cart.title = "ABC";  // 0x41 + 0x42 + 0x43
        cart.old_licensee = c.old_licensee;
        cart.new_licensee[0] = c.new_licensee[0];
        cart.new_licensee[1] = c.new_licensee[1];
        std::vector<uint8_t> image = build_test_cart(cart);
        // Zero stands for "no checksum" and is also what a title of zero bytes would add up to, so
        // a caller cannot tell these apart.
        EXPECT_EQ(ot_title_checksum(image.data(), image.size()), c.expect_sum ? 0xC6 : 0x00) << c.name;
    }
    EXPECT_EQ(ot_title_checksum(nullptr, 0x8000), 0);
}

struct RamSizeCase {
    uint8_t type;
    uint8_t size_code;
    uint64_t expected;
};

TEST(LoadRom, sizes_cartridge_ram_from_the_header) {
    // The codes are not in order of size: 4 means 128 KiB and 5 means 64 KiB. Codes 6 and 0xFF
    // give no RAM. Types 0x05 and 0x06 have 512 bytes built in, whatever the size code says.
    const RamSizeCase cases[] = {
        {0x00, 0, 0},       {0x03, 1, 0x800},   {0x03, 2, 0x2000}, {0x1B, 3, 0x8000}, {0x13, 4, 0x20000},
        {0x1A, 5, 0x10000}, {0x03, 6, 0},       {0x03, 0xFF, 0},   {0x05, 0, 512},    {0x06, 3, 512},
        {0x0F, 0, 0},
    };
    for (const RamSizeCase& c : cases) {
        TestCart cart;
        cart.cart_type = c.type;
        cart.ram_size_code = c.size_code;
        std::vector<uint8_t> image = build_test_cart(cart);
        ContextPtr ctx = make_context(0, 0);
        ASSERT_TRUE(ot_context_load_rom(ctx.get(), image.data(), image.size()));
        EXPECT_EQ(ctx->mbc_type, c.type);
        EXPECT_EQ(ctx->eram_size, c.expected) << "type " << int(c.type) << " code " << int(c.size_code);
        // The pointer and the size go together: a size of zero means a null pointer.
        EXPECT_EQ(ctx->eram != nullptr, c.expected != 0);
        // Checks one byte in every 0x100 for zero, which keeps the 128 KiB row quick.
        for (uint64_t i = 0; i < ctx->eram_size; i += 0x100) ASSERT_EQ(ctx->eram[i], 0);
    }
}

TEST(LoadRom, keeps_its_own_copy_of_the_image) {
    TestCart cart;
    cart.blocks.push_back({1, 0x4000, {0xAB}});
    std::vector<uint8_t> image = build_test_cart(cart);
    ContextPtr ctx = make_context(0, 0);
    ASSERT_TRUE(ot_context_load_rom(ctx.get(), image.data(), image.size()));
    // The source is altered and then given up, so a context that kept a pointer into it would show
    // the wrong byte or read released memory.
    image[0x4000] = 0x00;
    image.clear();
    image.shrink_to_fit();
    EXPECT_EQ(ctx->rom_size, 0x8000u);
    EXPECT_EQ(ctx->rom[0x4000], 0xAB);
}

TEST(LoadRom, a_second_load_replaces_image_and_cartridge_ram) {
    TestCart first;
    // The first cartridge has 32 KiB of RAM and the second has none, so RAM left over from the
    // first load would be seen.
    first.cart_type = 0x03;
    first.ram_size_code = 3;
    TestCart second;
    second.size = 0x10000;
    second.cart_type = 0x19;
    std::vector<uint8_t> a = build_test_cart(first);
    std::vector<uint8_t> b = build_test_cart(second);
    ContextPtr ctx = make_context(0, 0);
    ASSERT_TRUE(ot_context_load_rom(ctx.get(), a.data(), a.size()));
    ASSERT_TRUE(ot_context_load_rom(ctx.get(), b.data(), b.size()));
    EXPECT_EQ(ctx->rom_size, 0x10000u);
    EXPECT_EQ(ctx->mbc_type, 0x19);
    EXPECT_EQ(ctx->eram, nullptr);
    EXPECT_EQ(ctx->eram_size, 0u);
}

TEST(LoadRom, image_without_a_whole_header_is_loaded_without_reading_it) {
    // The image ends right after the RAM size byte at 0x148. The type byte at 0x147 is present and
    // holds 0x13, yet the type must stay 0 because the header is not complete.
    std::vector<uint8_t> image(0x149, 0x13);
    ContextPtr ctx = make_context(0, 0);
    ASSERT_TRUE(ot_context_load_rom(ctx.get(), image.data(), image.size()));
    EXPECT_EQ(ctx->rom_size, 0x149u);
    EXPECT_EQ(ctx->mbc_type, 0x00);
    EXPECT_EQ(ctx->eram, nullptr);
}

TEST(LoadRom, refuses_missing_empty_and_oversized_images) {
    ContextPtr ctx = make_context(0, 0);
    // A valid address for the size checks, so that the size alone decides the refusal.
    uint8_t byte = 0;
    EXPECT_FALSE(ot_context_load_rom(ctx.get(), nullptr, 0x8000));
    EXPECT_FALSE(ot_context_load_rom(ctx.get(), &byte, 0));
    // A size that would not fit 32 bits must not wrap around into a small copy.
    EXPECT_FALSE(ot_context_load_rom(ctx.get(), &byte, 0x100000000ull + 1));
    // One byte above the limit of 8 MiB. Dropping that byte further down gives exactly 8388608
    // bytes, which must be accepted.
    std::vector<uint8_t> too_big(8 * 1024 * 1024 + 1, 0);
    EXPECT_FALSE(ot_context_load_rom(ctx.get(), too_big.data(), too_big.size()));
    EXPECT_EQ(ctx->rom, nullptr);
    too_big.pop_back();
    EXPECT_TRUE(ot_context_load_rom(ctx.get(), too_big.data(), too_big.size()));
    EXPECT_FALSE(ot_context_load_rom(nullptr, too_big.data(), too_big.size()));
}

TEST(LoadRom, init_reports_a_failed_load) {
    ContextPtr ctx = make_context(0, 0);
    EXPECT_FALSE(Quenmarsh_init(ctx.get(), nullptr, 0));
    // The context keeps its power-on state when the load fails.
    EXPECT_EQ(ctx->pc, 0x0100);
}

TEST(LoadRom, finds_the_multi_game_wiring_by_the_second_header_logo) {
    // The second logo belongs at 0x4104 in bank 0x10, which is file offset 0x40104, and its 48
    // bytes end at 0x40133. An image of 0x40133 bytes is one byte short, so the search must not
    // read past its end. Type 0x19 stays 0 even with the logo present.
    struct Case {
        uint8_t type;
        uint64_t size;
        bool second_logo;
        uint8_t expected;
    } cases[] = {
        {0x01, 0x100000, true, 1},  {0x03, 0x100000, true, 1}, {0x01, 0x100000, false, 0},
        {0x19, 0x100000, true, 0},  {0x01, 0x40133, false, 0},
    };
    for (const Case& c : cases) {
        TestCart cart;
        cart.size = c.size;
        cart.cart_type = c.type;
        if (c.second_logo)
            cart.blocks.push_back({0x10, 0x4104, std::vector<uint8_t>(test_cart_logo, test_cart_logo + 48)});
        std::vector<uint8_t> image = build_test_cart(cart);
        ContextPtr ctx = make_context(0, 0);
        ASSERT_TRUE(ot_context_load_rom(ctx.get(), image.data(), image.size()));
        EXPECT_EQ(ctx->mbc1_multicart, c.expected) << "type " << int(c.type) << " size " << c.size;
    }
}

TEST(LoadRom, a_blank_logo_area_is_no_multi_game_header) {
    TestCart cart;
    cart.size = 0x100000;
    cart.cart_type = 0x01;
    cart.logo = false;  // both logo areas read as the same blank bytes
    std::vector<uint8_t> image = build_test_cart(cart);
    ContextPtr ctx = make_context(0, 0);
    ASSERT_TRUE(ot_context_load_rom(ctx.get(), image.data(), image.size()));
    // Comparing the two areas for equality would not be enough here, as two blank areas match each
    // other.
    EXPECT_EQ(ctx->mbc1_multicart, 0);
}

}  // namespace
