// The memory bus: bank controllers, cartridge RAM and clock, I/O rules, DMA blocking, stack timing.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/fast_path.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/state/persistence.h"
#include "runtime/video/ppu.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"

namespace {

// Small cartridge images are turned into fresh contexts, driven through bus writes or by setting
// context fields directly, and checked both through reads and in the context's own arrays. The
// arrays matter because a blocked read gives 0xFF whether or not an earlier write got through. A
// cartridge must be filled in before its context is made. Stack tests also check the cycle
// counter, and fast path tests compare their results with the bus. The joypad globals and the fast
// tick flag outlive a context, so the tests that change them put them back.
ContextPtr make_context(const TestCart& cart, int model = 0, uint8_t compat = 0) {
    return make_test_context(cart, model, compat);
}

// Every bank starts with its own number (low byte, high byte), so a read of 0x4000 names the bank.
TestCart banked_cart(uint8_t type, uint32_t banks) {
    // Bank 0 gets no marker because the loop starts at 1. Bank 0x123 starts with the bytes 0x23,
    // 0x01.
    TestCart cart;
    cart.cart_type = type;
    cart.size = (uint64_t)banks * 0x4000;
    for (uint32_t b = 1; b < banks; b++)
        cart.blocks.push_back({(uint16_t)b, 0x4000, {(uint8_t)b, (uint8_t)(b >> 8)}});
    return cart;
}

// Two reads are needed because the largest image here has 512 banks, more than one byte can
// number. For bank 0x123 this joins 0x23 and 0x01 << 8.
uint16_t bank_at(OTContext* ctx, uint16_t address) {
    return (uint16_t)(ot_read8(ctx, address) | (ot_read8(ctx, (uint16_t)(address + 1)) << 8));
}

// The writes are address and value pairs applied in order to a context fresh from power-on. The
// two expected banks are those mapped once the last write is done.
struct BankCase {
    const char* name;
    uint8_t type;
    uint32_t banks;
    bool multicart;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    uint16_t bank_low;   // mapped at 0x0000-0x3FFF
    uint16_t bank_high;  // mapped at 0x4000-0x7FFF
};

// The fixture holds no state; each case builds its own cartridge and context in the test body.
class BankController : public ::testing::TestWithParam<BankCase> {};

// Each case is checked twice: first the bank number the bus resolves, then the marker bytes
// actually read through that mapping.
TEST_P(BankController, write_sequence_maps_the_expected_banks) {
    const BankCase& c = GetParam();
    TestCart cart = banked_cart(c.type, c.banks);
    // The 48 logo bytes go 0x104 bytes into bank 0x10, where the header of a second game would
    // hold them. The bank's marker at 0x4000 stays intact, and the assertion on mbc1_multicart
    // below confirms that the image was recognised.
    if (c.multicart)
        cart.blocks.push_back({0x10, 0x4104, std::vector<uint8_t>(test_cart_logo, test_cart_logo + 48)});
    ContextPtr ctx = make_context(cart);
    // A fatal assertion, since the lines below dereference the context.
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->mbc1_multicart, c.multicart ? 1 : 0);
    for (const auto& w : c.writes) ot_write8(ctx.get(), w.first, w.second);
    EXPECT_EQ(ot_resolve_rom_bank(ctx.get(), 0x0000), c.bank_low);
    // Both ends of the upper window are resolved, so a mapping that covered only part of
    // 0x4000-0x7FFF would fail.
    EXPECT_EQ(ot_resolve_rom_bank(ctx.get(), 0x4000), c.bank_high);
    EXPECT_EQ(ot_resolve_rom_bank(ctx.get(), 0x7FFF), c.bank_high);
    // Bank 0 carries no marker, so its contents are left out and only the resolved number is
    // checked.
    if (c.bank_high != 0) {
        EXPECT_EQ(bank_at(ctx.get(), 0x4000), c.bank_high);
    }
    if (c.bank_low != 0) {
        EXPECT_EQ(bank_at(ctx.get(), 0x0000), c.bank_low);
    }
}

// Register bits are masked, joined, then wrapped to the image. For MBC1, 0xE3 keeps five bits and
// gives 3; 2 above 5 gives (2 << 5) | 5 = 0x45; 7 in a four-bank image wraps to 3. A multicart
// shifts the upper bits by four instead, so 1 above 2 gives 0x12. Its zero test still looks at
// five bits: 0x10 is not zero, so it is not raised to 1, yet its low four bits select 0.
const BankCase kBankCases[] = {
    {"mbc1_power_on", 0x01, 8, false, {}, 0, 1},
    {"mbc1_select", 0x01, 8, false, {{0x2000, 0x05}}, 0, 5},
    {"mbc1_zero_selects_one", 0x01, 8, false, {{0x2000, 0x00}}, 0, 1},
    {"mbc1_only_five_bits", 0x01, 64, false, {{0x2000, 0xE3}}, 0, 3},
    {"mbc1_beyond_image_wraps", 0x01, 4, false, {{0x2000, 0x07}}, 0, 3},
    {"mbc1_upper_bits", 0x01, 128, false, {{0x2000, 0x05}, {0x4000, 0x02}}, 0, 0x45},
    {"mbc1_zero_with_upper_gives_one", 0x01, 64, false, {{0x2000, 0x00}, {0x4000, 0x01}}, 0, 0x21},
    {"mbc1_mode1_maps_upper_at_bank0", 0x02, 64, false, {{0x4000, 0x01}, {0x6000, 0x01}}, 0x20, 0x21},
    {"mbc1_mode0_again", 0x02, 64, false, {{0x4000, 0x01}, {0x6000, 0x01}, {0x6000, 0x00}}, 0, 0x21},
    {"mbc1_multicart_select", 0x01, 64, true, {{0x2000, 0x02}, {0x4000, 0x01}}, 0, 0x12},
    {"mbc1_multicart_0x10_is_low_zero", 0x01, 64, true, {{0x2000, 0x10}}, 0, 0x00},
    {"mbc1_multicart_0x10_upper_one", 0x01, 64, true, {{0x2000, 0x10}, {0x4000, 0x01}}, 0, 0x10},
    {"mbc1_multicart_zero_gives_one", 0x03, 64, true, {{0x2000, 0x00}, {0x4000, 0x02}}, 0, 0x21},
    {"mbc1_multicart_mode1", 0x01, 64, true, {{0x4000, 0x03}, {0x6000, 0x01}}, 0x30, 0x31},
    {"mbc2_select_with_bit8", 0x05, 16, false, {{0x2100, 0x0B}}, 0, 0x0B},
    {"mbc2_zero_selects_one", 0x05, 16, false, {{0x2100, 0x00}}, 0, 1},
    {"mbc2_bit8_clear_is_ram_enable", 0x06, 16, false, {{0x2000, 0x05}}, 0, 1},
    {"mbc2_upper_half_ignored", 0x05, 16, false, {{0x4100, 0x05}}, 0, 1},
    {"mbc3_select", 0x13, 128, false, {{0x2000, 0x45}}, 0, 0x45},
    {"mbc3_zero_selects_one", 0x11, 128, false, {{0x2000, 0x00}}, 0, 1},
    {"mbc3_seven_bits", 0x10, 128, false, {{0x3FFF, 0xFF}}, 0, 0x7F},
    {"mbc5_zero_is_bank_zero", 0x19, 16, false, {{0x2000, 0x00}}, 0, 0},
    {"mbc5_nine_bits", 0x1B, 512, false, {{0x2000, 0x23}, {0x3000, 0x01}}, 0, 0x123},
    {"mbc5_wraps", 0x1E, 16, false, {{0x2000, 0x13}}, 0, 3},
    {"mbc5_0x6000_ignored", 0x19, 16, false, {{0x2000, 0x04}, {0x6000, 0x01}}, 0, 4},
    {"plain_32k", 0x00, 2, false, {{0x2000, 0x05}}, 0, 1},
    {"plain_16k_maps_bank0_high", 0x00, 1, false, {}, 0, 0},
    {"other_type_uses_register", 0xFC, 8, false, {{0x2000, 0x06}}, 0, 6},
    {"other_type_zero_gives_one", 0xFC, 8, false, {{0x2000, 0x00}}, 0, 1},
    {"other_type_wraps", 0xFC, 8, false, {{0x2000, 0x1D}}, 0, 5},
};

// The case name becomes the test's name suffix, which gtest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, BankController, ::testing::ValuesIn(kBankCases),
                         [](const ::testing::TestParamInfo<BankCase>& info) { return std::string(info.param.name); });

// The one-bank image shows its byte at 0x0010 again at 0x4010. The half-bank image does the same,
// but offsets from 0x2000 up in either half lie past its end and read 0xFF.
TEST(RomRead, images_of_one_bank_or_less_show_bank_zero_at_both_halves_and_ff_past_their_end) {
    TestCart cart;
    cart.size = 0x4000;
    cart.blocks.push_back({0, 0x0010, {0x5A}});
    ContextPtr ctx = make_context(cart);
    EXPECT_EQ(ot_read8(ctx.get(), 0x4010), 0x5A);

    // The same cartridge is cut to half a bank and used for a second context; the first one is not
    // read again.
    cart.size = 0x2000;
    ContextPtr short_ctx = make_context(cart);
    EXPECT_EQ(ot_read8(short_ctx.get(), 0x0010), 0x5A);
    EXPECT_EQ(ot_read8(short_ctx.get(), 0x2000), 0xFF);
    EXPECT_EQ(ot_read8(short_ctx.get(), 0x4010), 0x5A);
    EXPECT_EQ(ot_read8(short_ctx.get(), 0x6010), 0xFF);
    uint64_t offset = 0;
    // On failure the offset is still written: 0x3000 comes back along with false, so callers must
    // look at the return value and not at the offset.
    EXPECT_FALSE(ot_resolve_rom_offset(short_ctx.get(), 0x3000, &offset));
    EXPECT_EQ(offset, 0x3000u);
    // 0x8000 lies outside the ROM windows, so it does not resolve at all.
    EXPECT_FALSE(ot_resolve_rom_offset(short_ctx.get(), 0x8000, &offset));
}

// RAM starts disabled. The same write is made before and after enabling, then two banks are filled
// with different values to show that the mode and the upper register pick the bank.
TEST(CartridgeRam, answers_only_while_enabled_and_only_inside_its_size) {
    TestCart cart = banked_cart(0x03, 8);
    cart.ram_size_code = 3;  // four 8 KiB banks
    ContextPtr ctx = make_context(cart);
    OTContext* c = ctx.get();
    ot_write8(c, 0xA000, 0x11);
    EXPECT_EQ(ot_read8(c, 0xA000), 0xFF);
    // The array is checked as well, because a disabled read gives 0xFF even if the write had
    // landed.
    EXPECT_EQ(c->eram[0], 0x00);

    ot_write8(c, 0x0000, 0x0A);
    ot_write8(c, 0xA000, 0x11);
    ot_write8(c, 0x6000, 0x01);  // mode 1: the upper register selects the RAM bank
    ot_write8(c, 0x4000, 0x02);
    ot_write8(c, 0xA000, 0x22);
    EXPECT_EQ(c->eram[0], 0x11);
    // Banks lie one after another in eram, 0x2000 bytes each, so bank 2 starts at 0x4000.
    EXPECT_EQ(c->eram[2 * 0x2000], 0x22);
    EXPECT_EQ(ot_read8(c, 0xA000), 0x22);
    // The upper register still holds 2, so getting 0x11 back shows that mode 0 ignores it for RAM
    // and does not clear the contents.
    ot_write8(c, 0x6000, 0x00);  // mode 0: bank 0
    EXPECT_EQ(ot_read8(c, 0xA000), 0x11);

    ot_write8(c, 0x0000, 0x1B);  // low nibble not 0xA disables
    EXPECT_EQ(ot_read8(c, 0xA000), 0xFF);
}

// Unlike ROM banks, which wrap to the image, a RAM bank beyond the chip is treated as absent: bank
// 15 of a one-bank cartridge neither reads nor stores.
TEST(CartridgeRam, bank_numbers_past_the_ram_read_ff_and_drop_writes) {
    TestCart cart = banked_cart(0x1B, 8);
    cart.ram_size_code = 2;  // one 8 KiB bank
    ContextPtr ctx = make_context(cart);
    OTContext* c = ctx.get();
    ot_write8(c, 0x0000, 0x0A);
    ot_write8(c, 0x4000, 0x0F);
    ot_write8(c, 0xBFFF, 0x33);
    EXPECT_EQ(ot_read8(c, 0xBFFF), 0xFF);
    // The DMA source read must apply the same bound as the CPU read.
    EXPECT_EQ(ot_direct_read_dma_source(c, 0xBFFF), 0xFF);
    c->ram_bank = 0xFF;  // as a savestate could leave it
    ot_write8(c, 0xA000, 0x33);
    EXPECT_EQ(ot_read8(c, 0xA000), 0xFF);
    // Back in bank 0, the byte at 0xA000 is still zero, so the write made with bank 0xFF did not
    // wrap round onto it.
    ot_write8(c, 0x4000, 0x00);
    EXPECT_EQ(ot_read8(c, 0xA000), 0x00);
}

// Only the low four bits are stored, so 0xAB is kept as 0x0B and reads as 0xFB with the upper bits
// set. 0xA201 is 0x200 above 0xA001 and 0xBE01 is 15 times that, so both reach the same cell.
TEST(CartridgeRam, builtin_half_byte_ram_repeats_every_512_bytes) {
    ContextPtr ctx = make_context(banked_cart(0x06, 4));
    OTContext* c = ctx.get();
    ot_write8(c, 0x0000, 0x0A);
    ot_write8(c, 0xA001, 0xAB);
    EXPECT_EQ(c->eram[1], 0x0B);
    EXPECT_EQ(ot_read8(c, 0xA001), 0xFB);
    EXPECT_EQ(ot_read8(c, 0xA201), 0xFB);
    EXPECT_EQ(ot_read8(c, 0xBE01), 0xFB);
}

// Enabling must not be enough by itself: with no RAM behind the window, the write is dropped and
// the read gives 0xFF.
TEST(CartridgeRam, no_ram_reads_ff) {
    ContextPtr ctx = make_context(banked_cart(0x01, 4));
    ot_write8(ctx.get(), 0x0000, 0x0A);
    ot_write8(ctx.get(), 0xA000, 0x12);
    EXPECT_EQ(ot_read8(ctx.get(), 0xA000), 0xFF);
}

// The rows show that a zero arms the latch, a second zero disarms it and a third arms it again: 0,
// 0, 1 does nothing while 0, 0, 0, 1 latches. Another value in between, as in 0, 2, 1, disarms it
// too.
TEST(Clock, latch_needs_zero_then_one) {
    struct Case {
        std::vector<uint8_t> writes;
        bool latched;
    } cases[] = {
        {{0x00, 0x01}, true}, {{0x01}, false},       {{0x00, 0x00, 0x01}, false},
        {{0x00, 0x02, 0x01}, false}, {{0x00, 0x00, 0x00, 0x01}, true},
    };
    for (const Case& k : cases) {
        TestCart cart = banked_cart(0x10, 4);
        cart.ram_size_code = 2;
        ContextPtr ctx = make_context(cart);
        OTContext* c = ctx.get();
        // The running clock is set directly. Reads through the bus show the latched copy, which is
        // still zero when the sequence did not latch.
        c->rtc.s = 12;
        c->rtc.m = 34;
        c->rtc.h = 5;
        c->rtc.dl = 0x67;
        c->rtc.dh = 0x81;
        // The latch writes come before the enable write, so latching has to work while cartridge
        // RAM and clock are switched off.
        for (uint8_t v : k.writes) ot_write8(c, 0x6000, v);
        ot_write8(c, 0x0000, 0x0A);
        const uint8_t regs[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C};
        const uint8_t live[] = {12, 34, 5, 0x67, 0x81};
        for (int i = 0; i < 5; i++) {
            // Selecting 0x08 to 0x0C maps one clock register over the whole RAM window in place of
            // a RAM bank.
            ot_write8(c, 0x4000, regs[i]);
            EXPECT_EQ(ot_read8(c, 0xA000), k.latched ? live[i] : 0) << "register " << int(regs[i]);
        }
        ot_write8(c, 0x4000, 0x00);
        EXPECT_EQ(c->rtc_mode, 0);
        EXPECT_EQ(ot_read8(c, 0xA000), 0x00);  // back to RAM bank 0
    }
}

// Values are reduced to the range of the register: 61 is stored as 1, 119 as 59 and 25 as 1. The
// last two registers keep the values written here unchanged.
TEST(Clock, register_writes_wrap_and_the_halt_bit_stops_the_clock) {
    TestCart cart = banked_cart(0x10, 4);
    cart.ram_size_code = 2;
    ContextPtr ctx = make_context(cart);
    OTContext* c = ctx.get();
    ot_write8(c, 0x0000, 0x0A);
    const struct {
        uint8_t reg, value;
        // A pointer to member lets one loop check a different field of the clock state in each
        // row.
        uint8_t OTRtcState::*field;
        uint8_t stored;
    } writes[] = {
        {0x08, 61, &OTRtcState::s, 1},   {0x09, 119, &OTRtcState::m, 59}, {0x0A, 25, &OTRtcState::h, 1},
        {0x0B, 0xFE, &OTRtcState::dl, 0xFE}, {0x0C, 0x41, &OTRtcState::dh, 0x41},
    };
    for (const auto& w : writes) {
        ot_write8(c, 0x4000, w.reg);
        // The address inside the window does not matter while a clock register is mapped; 0xB123
        // reaches the register selected just before.
        ot_write8(c, 0xB123, w.value);
        EXPECT_EQ(c->rtc.*w.field, w.stored) << "register " << int(w.reg);
    }
    // This relies on the last row of the table: 0x41 has bit 6, the halt bit, set.
    EXPECT_EQ(c->rtc.active, 0);
    // 0xB123 would be offset 0x1123 in RAM bank 0, so a zero there shows that none of the clock
    // writes leaked into RAM.
    EXPECT_EQ(c->eram[0x1123], 0x00);
    ot_write8(c, 0x4000, 0x0D);  // not a clock register: ignored, the clock stays mapped
    ot_write8(c, 0xA000, 0x00);
    EXPECT_EQ(c->rtc_reg, 0x0C);
    // Bit 6 is clear in 0x01, so the clock runs again.
    ot_write8(c, 0xA000, 0x01);
    EXPECT_EQ(c->rtc.active, 1);
}

// One row gives the value written and the value read back on each of the three configurations.
struct IoCase {
    uint16_t address;
    uint8_t written;
    uint8_t mk1, mk2, compat;  // read back on each configuration
};

// Bits a register does not hold read as 1: 0xFF0F keeps five bits, so 0x05 reads 0xE5. 0xFF70
// keeps three, so 0x0B reads 0xFB, and a written 0 reads 0xF9 because bank 0 is turned into bank
// 1. Where a register is absent in a configuration, the whole byte is 0xFF.
TEST(IoRegisters, model_only_registers_read_back_per_configuration) {
    const IoCase cases[] = {
        {0xFF01, 0x5A, 0x5A, 0x5A, 0x5A}, {0xFF0F, 0x05, 0xE5, 0xE5, 0xE5}, {0xFF0F, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF4D, 0x01, 0xFF, 0x7F, 0xFF}, {0xFF4D, 0xFE, 0xFF, 0x7E, 0xFF}, {0xFF4F, 0x03, 0xFF, 0xFF, 0xFF},
        {0xFF4F, 0x02, 0xFF, 0xFE, 0xFF}, {0xFF50, 0x12, 0x12, 0x12, 0x12}, {0xFF51, 0x12, 0xFF, 0x12, 0xFF},
        {0xFF52, 0x37, 0xFF, 0x30, 0xFF}, {0xFF53, 0xFF, 0xFF, 0x1F, 0xFF}, {0xFF54, 0x3F, 0xFF, 0x30, 0xFF},
        {0xFF56, 0x00, 0xFF, 0x3E, 0xFF}, {0xFF6C, 0x00, 0xFF, 0xFE, 0xFF}, {0xFF6C, 0x01, 0xFF, 0xFF, 0xFF},
        {0xFF70, 0x00, 0xFF, 0xF9, 0xFF}, {0xFF70, 0x0B, 0xFF, 0xFB, 0xFF}, {0xFF72, 0x5A, 0xFF, 0x5A, 0x5A},
        {0xFF73, 0xA5, 0xFF, 0xA5, 0xA5}, {0xFF74, 0x5A, 0xFF, 0x5A, 0xFF}, {0xFF75, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF75, 0x00, 0xFF, 0x8F, 0x8F}, {0xFF76, 0x12, 0xFF, 0x00, 0x00}, {0xFF77, 0x12, 0xFF, 0x00, 0x00},
        {0xFF7F, 0x42, 0x42, 0x42, 0x42}, {0xFFFF, 0xE7, 0xE7, 0xE7, 0xE7},
    };
    const struct {
        int model;
        uint8_t compat;
    } configs[] = {{0, 0}, {1, 0}, {1, 1}};
    for (int k = 0; k < 3; k++) {
        for (const IoCase& c : cases) {
            // A new context for each row keeps rows that write the same address independent of
            // each other.
            ContextPtr ctx = make_context(TestCart{}, configs[k].model, configs[k].compat);
            ot_write8(ctx.get(), c.address, c.written);
            // The configurations are in the order of the IoCase columns, so the index k picks the
            // column.
            uint8_t expected = k == 0 ? c.mk1 : k == 1 ? c.mk2 : c.compat;
            EXPECT_EQ(ot_read8(ctx.get(), c.address), expected)
                << "config " << k << " address " << std::hex << c.address << " value " << int(c.written);
        }
    }
}

// Lines are active low. Selecting 0x20 leaves bit 4 clear, which picks the pad, so 0xFE supplies
// the low nibble 0xE and the result is 0xEE. With both groups selected the nibbles are ANDed: 0xE
// & 0xD = 0xC, giving 0xCC. With neither selected the low nibble is 0xF whatever is held.
TEST(IoRegisters, joypad_combines_selected_lines) {
    struct Case {
        uint8_t select, dpad, buttons, expected;
    } cases[] = {
        {0x30, 0xF0, 0xF0, 0xFF}, {0x20, 0xFE, 0xFD, 0xEE}, {0x10, 0xFE, 0xFD, 0xDD},
        {0x00, 0xFE, 0xFD, 0xCC}, {0x30, 0x00, 0x00, 0xFF},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = make_context(TestCart{});
        uint8_t lines[2] = {k.dpad, k.buttons};
        // Lines attached to the context are used first. Once the pointer is null the same register
        // falls back to the globals, and both routes must give the same byte.
        ctx->joypad_lines = lines;
        ot_write8(ctx.get(), 0xFF00, k.select);
        EXPECT_EQ(ot_read8(ctx.get(), 0xFF00), k.expected) << std::hex << int(k.select);
        ctx->joypad_lines = nullptr;
        g_joypad_dpad = k.dpad;
        g_joypad_buttons = k.buttons;
        EXPECT_EQ(ot_read8(ctx.get(), 0xFF00), k.expected) << std::hex << int(k.select);
    }
    // All bits high means nothing is pressed; these globals are shared with later tests in the
    // process.
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
}

// The low source byte loses its lower four bits, so 0xC1 and 0x2F give 0xC120. The destination
// keeps five bits of 0xE3 and the upper four of 0x4F, then is placed in video RAM: 0x8000 + 0x0300
// + 0x40 = 0x8340.
TEST(IoRegisters, hdma_address_registers_build_source_and_destination) {
    ContextPtr ctx = make_context(TestCart{}, 1, 0);
    OTContext* c = ctx.get();
    ot_write8(c, 0xFF51, 0xC1);
    ot_write8(c, 0xFF52, 0x2F);
    ot_write8(c, 0xFF53, 0xE3);
    ot_write8(c, 0xFF54, 0x4F);
    EXPECT_EQ(c->hdma.source, 0xC120);
    EXPECT_EQ(c->hdma.dest, 0x8340);
}

// Work RAM is one flat array of 0x1000-byte banks. 0xC000 shows bank 0, 0xD000 the selected bank,
// and the echo 0x2000 higher follows the same selection, so 0xFDFF lands at offset 0xDFF of bank
// 3.
TEST(WorkRam, bank_register_and_echo) {
    ContextPtr ctx = make_context(TestCart{}, 1, 0);
    OTContext* c = ctx.get();
    ot_write8(c, 0xC005, 0x11);
    EXPECT_EQ(ot_read8(c, 0xE005), 0x11);
    ot_write8(c, 0xFF70, 0x03);
    ot_write8(c, 0xD010, 0x33);
    EXPECT_EQ(c->wram[3 * 0x1000 + 0x10], 0x33);
    EXPECT_EQ(ot_read8(c, 0xF010), 0x33);
    ot_write8(c, 0xFDFF, 0x44);
    EXPECT_EQ(c->wram[3 * 0x1000 + 0xDFF], 0x44);
    // Writing 0 selects bank 1, which has not been written yet, so the 0x33 stored in bank 3 no
    // longer shows.
    ot_write8(c, 0xFF70, 0x00);
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(ot_read8(c, 0xD010), 0x00);
    // Bank numbers set from outside the register (a savestate) stay inside the buffers.
    c->wram_bank = 0xFB;
    // The numbers are masked on use: 0xFB gives work RAM bank 3 and 0xFF gives video RAM bank 1,
    // so 0x9000 ends up at 0x2000 + 0x1000 = 0x3000. The fast paths must mask in the same way.
    c->vram_bank = 0xFF;
    ot_write8(c, 0xD001, 0x77);
    EXPECT_EQ(c->wram[3 * 0x1000 + 1], 0x77);
    EXPECT_EQ(Quenmarsh_fast_read8(c, 0xD001), 0x77);
    Quenmarsh_fast_write8(c, 0xD002, 0x78);
    EXPECT_EQ(c->wram[3 * 0x1000 + 2], 0x78);
    // Mode 0 is set in all three places so that video timing does not block the video RAM accesses
    // that follow.
    c->io[0x41] = 0;
    c->ppu->mode = 0;
    c->ppu->visible_mode = 0;
    ot_write8(c, 0x9000, 0x99);
    EXPECT_EQ(c->vram[0x3000], 0x99);
    EXPECT_EQ(ot_read8(c, 0x9000), 0x99);
    EXPECT_EQ(ot_direct_read_dma_source(c, 0x9000), 0x99);
}

// The bank register is exercised while video RAM is open, then the mode fields are changed one at
// a time to show when the CPU is shut out.
TEST(VideoRam, blocked_in_pixel_transfer_and_banked_on_mk2) {
    ContextPtr ctx = make_context(TestCart{}, 1, 0);
    OTContext* c = ctx.get();
    OTPpu* ppu = c->ppu;
    ASSERT_NE(ppu, nullptr);
    ppu->mode = 0;
    ppu->visible_mode = 0;
    c->io[0x41] = 0x80;
    ot_write8(c, 0x8010, 0x21);
    ot_write8(c, 0xFF4F, 0x01);
    ot_write8(c, 0x8010, 0x22);
    EXPECT_EQ(c->vram[0x0010], 0x21);
    EXPECT_EQ(c->vram[0x2010], 0x22);
    EXPECT_EQ(ot_read8(c, 0x8010), 0x22);
    // Either field being 3 is enough to block a read, so each is tried with the other at 0.
    ppu->visible_mode = 3;
    EXPECT_EQ(ot_read8(c, 0x8010), 0xFF);
    ppu->visible_mode = 0;
    ppu->mode = 3;
    EXPECT_EQ(ot_read8(c, 0x8010), 0xFF);
    c->io[0x41] = 0x83;
    ot_write8(c, 0x8010, 0x23);
    // Looking in the array is the only way to tell that the write was dropped, since a read would
    // give 0xFF in this mode either way.
    EXPECT_EQ(c->vram[0x2010], 0x22);
}

// In these rows a read is blocked as soon as either the mode or the visible mode is 2 or 3, but a
// write is blocked only when both are. Each row checks the blocking function and the real access,
// so the two cannot drift apart.
TEST(Oam, reads_and_writes_follow_the_video_mode) {
    struct Case {
        uint32_t mode;
        uint8_t visible;
        bool read_blocked, write_blocked;
    } cases[] = {
        {0, 0, false, false}, {2, 2, true, true}, {2, 0, true, false},
        {0, 2, true, false},  {3, 3, true, true}, {1, 1, false, false},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = make_context(TestCart{}, 1, 0);
        OTContext* c = ctx.get();
        c->oam[0x10] = 0x5A;
        c->ppu->mode = k.mode;
        c->ppu->visible_mode = k.visible;
        EXPECT_EQ(ot_ppu_blocks_cpu_oam_write(c), k.write_blocked);
        EXPECT_EQ(ot_read8(c, 0xFE10), k.read_blocked ? 0xFF : 0x5A);
        ot_write8(c, 0xFE10, 0x66);
        EXPECT_EQ(c->oam[0x10], k.write_blocked ? 0x5A : 0x66);
        // 0xFEA0 is the first address after the 160 bytes of OAM and reads 0xFF in every row.
        EXPECT_EQ(ot_read8(c, 0xFEA0), 0xFF);
    }
}

// The transfer is placed midway by setting its fields. With a source of 0xC000 and progress 5, the
// byte in flight is the one at 0xC004, 0xC4. Model 0 returns it for ROM and work RAM alike, while
// model 1 still reads ROM and gives 0xFF for work RAM.
TEST(OamDma, mk1_reads_the_byte_in_flight_and_mk2_blocks_only_the_source_bus) {
    TestCart cart = banked_cart(0x01, 4);
    for (int model = 0; model <= 1; model++) {
        ContextPtr ctx = make_context(cart, model, 0);
        OTContext* c = ctx.get();
        // Video mode 0 keeps video RAM open, so whatever is blocked below is blocked by the DMA.
        c->ppu->mode = 0;
        c->ppu->visible_mode = 0;
        c->io[0x41] = 0;
        c->wram[0x04] = 0xC4;
        c->vram[0x00] = 0x80;
        c->hram[0] = 0x77;
        c->dma.active = 1;
        c->dma.active_source_high = 0xC0;
        c->dma.progress = 5;
        uint8_t rom = model == 0 ? 0xC4 : 0x01;
        uint8_t work = model == 0 ? 0xC4 : 0xFF;
        EXPECT_EQ(ot_read8(c, 0x4000), rom) << model;
        EXPECT_EQ(ot_read8(c, 0xC000), work) << model;
        EXPECT_EQ(ot_read8(c, 0xE000), work) << model;
        EXPECT_EQ(ot_read8(c, 0x8000), 0x80) << model;
        EXPECT_EQ(ot_read8(c, 0xFF80), 0x77) << model;
        EXPECT_EQ(ot_read8(c, 0xFF0F), model == 0 ? 0xFF : 0xE1) << model;
        // 0xFFFF is blocked on model 0 only, while 0xFF46, the register that starts a transfer,
        // stays reachable on both.
        EXPECT_EQ(ot_oam_dma_blocks_cpu_addr(c, 0xFFFF), model == 0);
        EXPECT_FALSE(ot_oam_dma_blocks_cpu_addr(c, 0xFF46));
        // Writes to the source bus are lost on both models, while the write to video RAM below
        // goes through.
        ot_write8(c, 0xC100, 0x12);
        EXPECT_EQ(c->wram[0x100], 0x00) << model;
        ot_write8(c, 0x8001, 0x12);
        EXPECT_EQ(c->vram[0x01], 0x12) << model;
        // Fast paths defer to the bus while a transfer runs.
        EXPECT_EQ(Quenmarsh_fast_read8(c, 0xC004), work) << model;
        Quenmarsh_fast_write8(c, 0xC200, 0x12);
        EXPECT_EQ(c->wram[0x200], 0x00) << model;

        // A source in video RAM: on mk1 only video RAM is taken.
        c->dma.active_source_high = 0x80;
        EXPECT_EQ(ot_oam_dma_blocks_cpu_addr(c, 0x8000), true);
        EXPECT_EQ(ot_oam_dma_blocks_cpu_addr(c, 0xC000), false);
        EXPECT_EQ(ot_oam_dma_blocks_cpu_addr(c, 0x0000), false);
    }
}

// The transfer is pending and not yet active, so only the start delay decides: 5 or more leaves
// the bus open, and 4 blocks it on both models.
TEST(OamDma, blocking_starts_late_in_the_start_delay) {
    struct Case {
        int model;
        uint8_t delay;
        bool blocked;
    } cases[] = {{0, 8, false}, {0, 5, false}, {0, 4, true}, {1, 4, true}, {1, 5, false}};
    for (const Case& k : cases) {
        ContextPtr ctx = make_context(TestCart{}, k.model, 0);
        OTContext* c = ctx.get();
        c->wram[0x10] = 0x42;
        c->dma.pending = 1;
        c->dma.start_delay = k.delay;
        c->dma.source_high = 0xC0;
        EXPECT_EQ(ot_oam_dma_blocks_cpu_addr(c, 0xC010), k.blocked);
        // Nothing has been copied yet, so a blocked read sees an idle bus.
        EXPECT_EQ(ot_read8(c, 0xC010), k.blocked ? 0xFF : 0x42);
    }
}

// The direct read takes RAM enable into account but not the clock mapping: with register 0x08
// mapped and 9 latched, it still returns the RAM byte 0x31. Addresses from 0xFE00 up are not
// served and give 0xFF.
TEST(DirectRead, has_no_side_effects_and_never_shows_the_clock) {
    TestCart cart = banked_cart(0x10, 4);
    cart.ram_size_code = 2;
    ContextPtr ctx = make_context(cart);
    OTContext* c = ctx.get();
    c->eram[0] = 0x31;
    EXPECT_EQ(ot_direct_read_dma_source(c, 0xA000), 0xFF);
    c->ram_enabled = 1;
    c->rtc_mode = 1;
    c->rtc_reg = 0x08;
    c->rtc.latched_s = 9;
    EXPECT_EQ(ot_direct_read_dma_source(c, 0xA000), 0x31);
    EXPECT_EQ(ot_direct_read_dma_source(c, 0x4000), 0x01);
    c->wram[0x123] = 0x45;
    EXPECT_EQ(ot_direct_read_dma_source(c, 0xE123), 0x45);
    EXPECT_EQ(ot_direct_read_dma_source(c, 0xFE00), 0xFF);
    EXPECT_EQ(ot_direct_read_dma_source(c, 0xFF80), 0xFF);
}

// The untimed 16-bit accessors leave the cycle counter at zero; time passes only in the timed
// variants tested below.
TEST(Bus, sixteen_bit_access_is_little_endian) {
    ContextPtr ctx = make_context(TestCart{});
    ot_write16(ctx.get(), 0xC010, 0xBEEF);
    EXPECT_EQ(ctx->wram[0x10], 0xEF);
    EXPECT_EQ(ctx->wram[0x11], 0xBE);
    EXPECT_EQ(ot_read16(ctx.get(), 0xC010), 0xBEEF);
    EXPECT_EQ(ctx->cycles, 0u);
}

// The clock latch on a clock cartridge shows which cycle a stack write lands in: the pushed word
// 0x0001 arms the latch with its high byte and latches with its low byte, and the clock's next
// second falls due on a chosen cycle.
uint8_t latched_seconds_after_push(uint64_t cycles_to_next_second) {
    // With the stack pointer at 0x6002 the two bytes of the push go to 0x6001 and 0x6000, both
    // inside the range that controls the latch.
    TestCart cart = banked_cart(0x10, 4);
    ContextPtr ctx = make_context(cart);
    OTContext* c = ctx.get();
    // The count starts the given number of cycles short of 0x400000, so the second falls due on
    // exactly that cycle of the push.
    c->rtc.last_time = 0x400000 - cycles_to_next_second;
    c->sp = 0x6002;
    otrt_timed_push16(c, 0x0001);
    EXPECT_EQ(c->sp, 0x6000);
    EXPECT_EQ(c->cycles, 16u);
    return c->rtc.latched_s;
}

// A second due on cycle 15 is caught by the latch and one due on cycle 16 is not, which pins the
// low byte's write to cycle 15 of the 16.
TEST(StackTiming, push_writes_its_low_byte_in_cycle_fifteen) {
    EXPECT_EQ(latched_seconds_after_push(15), 1);
    EXPECT_EQ(latched_seconds_after_push(16), 0);
}

// A pop from 0xFF04 reads the divider's high byte as its low byte, in the pop's seventh cycle.
uint16_t pop_from_divider(uint16_t divider) {
    ContextPtr ctx = make_context(TestCart{});
    OTContext* c = ctx.get();
    c->div_counter = divider;
    c->io[0x05] = 0x42;  // TIMA, the high byte; the timer is stopped
    c->sp = 0xFF04;
    uint16_t value = otrt_timed_pop16(c);
    EXPECT_EQ(c->cycles, 12u);
    EXPECT_EQ(c->sp, 0xFF06);
    return value;
}

// Starting at 0x00F9, seven cycles bring the divider to 0x0100 and its high byte reads 1. Starting
// at 0x00F8 it has only reached 0x00FF, so the read still gives 0.
TEST(StackTiming, pop_reads_its_low_byte_in_cycle_seven) {
    EXPECT_EQ(pop_from_divider(0x0100 - 7), 0x4201);
    EXPECT_EQ(pop_from_divider(0x0100 - 8), 0x4200);
}

// The checks on the cycle counter are running totals: push 16, pop 12, call 24 and return 16 add
// up to 68, so a step inserted in between shifts every later number.
TEST(StackTiming, push_and_pop_move_sp_and_take_their_cycles) {
    ContextPtr ctx = make_context(TestCart{});
    OTContext* c = ctx.get();
    c->sp = 0xD000;
    otrt_timed_push16(c, 0x1234);
    EXPECT_EQ(c->sp, 0xCFFE);
    // The high byte goes to 0xCFFF and the low byte to 0xCFFE, which leaves the word little-endian
    // in memory.
    EXPECT_EQ(c->wram[0xFFF], 0x12);
    EXPECT_EQ(c->wram[0xFFE], 0x34);
    EXPECT_EQ(c->cycles, 16u);
    EXPECT_EQ(otrt_timed_pop16(c), 0x1234);
    EXPECT_EQ(c->sp, 0xD000);
    EXPECT_EQ(c->cycles, 28u);

    c->pc = 0x0150;
    // The count passed in does not include the last 8 cycles: 16 here moves the clock by 24, and 8
    // in the return below moves it by 16.
    otrt_timed_stack_write16(c, 0x0153, 16, true, 0x2000);  // a call
    EXPECT_EQ(c->pc, 0x2000);
    EXPECT_EQ(c->cycles, 52u);
    EXPECT_EQ(otrt_timed_stack_read16(c, 8, true), 0x0153);  // a return
    EXPECT_EQ(c->pc, 0x0153);
    EXPECT_EQ(c->cycles, 68u);
}

// After 96 cycles 4 are left of the budget of 100, so the limit falls inside the 16-cycle push.
// The push must still finish at cycle 112 with both bytes stored and the stack pointer moved,
// because stopping halfway would leave a state that cannot be resumed at an instruction boundary.
TEST(StackTiming, budget_reached_inside_a_push_stops_after_the_whole_instruction) {
    ContextPtr ctx = make_context(TestCart{});
    OTContext* c = ctx.get();
    c->sp = 0xD000;
    c->run_budget_start = c->cycles;
    c->run_budget = 100;
    ot_tick(c, 96);
    EXPECT_EQ(c->stopped, 0);
    otrt_timed_push16(c, 0xABCD);
    EXPECT_EQ(c->stopped, 1);
    EXPECT_EQ(c->cycles, 112u);
    EXPECT_EQ(c->wram[0xFFE], 0xCD);
    EXPECT_EQ(c->sp, 0xCFFE);
}

// Work RAM and high RAM are checked at their array positions. 0xFFFE is the last byte of high RAM,
// index 126, and 0xFFFF next to it must go to the I/O array instead.
TEST(FastPath, reads_and_writes_ram_directly) {
    ContextPtr ctx = make_context(TestCart{}, 1, 0);
    OTContext* c = ctx.get();
    Quenmarsh_fast_write8(c, 0xC001, 0x01);
    Quenmarsh_fast_write8(c, 0xFF80, 0x02);
    Quenmarsh_fast_write8(c, 0xFFFE, 0x03);
    Quenmarsh_fast_write8(c, 0xFFFF, 0x1F);
    EXPECT_EQ(c->wram[1], 0x01);
    EXPECT_EQ(c->hram[0], 0x02);
    EXPECT_EQ(c->hram[126], 0x03);
    EXPECT_EQ(c->io[OT_IO_IE], 0x1F);
    EXPECT_EQ(Quenmarsh_fast_read8(c, 0xFFFE), 0x03);
    EXPECT_EQ(Quenmarsh_fast_read8(c, 0x4000), ot_read8(c, 0x4000));
    c->div_counter = 0x3456;
    // With this flag on, the divider is read as the high byte of div_counter, 0x34 of 0x3456, and
    // 0xFF44 straight from the I/O array.
    otrt_benchmark_fast_tick_enabled = 1;
    EXPECT_EQ(Quenmarsh_fast_read8(c, 0xFF04), 0x34);
    c->io[0x44] = 0x90;
    EXPECT_EQ(Quenmarsh_fast_read8(c, 0xFF44), 0x90);
    // The flag is global, so it is cleared before the timed read below and for the tests that
    // follow.
    otrt_benchmark_fast_tick_enabled = 0;
    EXPECT_EQ(otrt_timed_bus_read8(c, 0xC001, 3), 0x01);
    EXPECT_EQ(c->cycles, 4u);
}


// Translated code reaches cartridge RAM without the full bus where it is plain memory; in every
// other state of the cartridge it must see and change what the bus does: RAM off, the clock mapped,
// the built-in half-byte RAM, a bank past the RAM, no RAM at all, an OAM DMA running.
TEST(FastPath, translated_accesses_to_cartridge_ram_match_the_bus) {
    // A row describes one state of the cartridge, reached through ordinary bus writes, plus
    // whether an OAM DMA is running.
    struct Case {
        const char* what;
        uint8_t type, ram_size_code;
        std::vector<std::pair<uint16_t, uint8_t>> setup;  // bus writes before the accesses
        bool dma;
    };
    const Case cases[] = {
        {"RAM off", 0x03, 3, {}, false},
        {"bank 0", 0x03, 3, {{0x0000, 0x0A}}, false},
        {"bank 2", 0x03, 3, {{0x0000, 0x0A}, {0x6000, 0x01}, {0x4000, 0x02}}, false},
        {"bank past the RAM", 0x1B, 2, {{0x0000, 0x0A}, {0x4000, 0x0F}}, false},
        {"half-byte RAM", 0x06, 0, {{0x0000, 0x0A}}, false},
        {"clock mapped", 0x10, 2, {{0x0000, 0x0A}, {0x4000, 0x08}}, false},
        {"no RAM", 0x01, 0, {{0x0000, 0x0A}}, false},
        {"OAM DMA from cartridge RAM", 0x03, 3, {{0x0000, 0x0A}}, true},
    };
    // The first and last byte of the window, and one address beyond 0x200 that makes the half-byte
    // RAM repeat.
    const uint16_t addresses[] = {0xA000, 0xA201, 0xBFFF};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestCart cart = banked_cart(k.type, 8);
        cart.ram_size_code = k.ram_size_code;
        // Two contexts from one cartridge get the same setup and the same accesses, one through
        // the translated functions and one through the bus, which serves as the reference.
        ContextPtr bus_ctx = make_context(cart), fast_ctx = make_context(cart);
        for (OTContext* c : {bus_ctx.get(), fast_ctx.get()}) {
            for (auto [address, value] : k.setup) ot_write8(c, address, value);
            // eram is null on a cartridge without RAM. Where there is RAM, the pattern is written
            // straight into the array, so it is present even in the row that leaves RAM off.
            if (c->eram)
                for (uint64_t i = 0; i < c->eram_size; i++) c->eram[i] = (uint8_t)(i * 7 + 1);
            if (k.dma) {  // a transfer from cartridge RAM, five bytes moved
                c->dma.active = 1;
                c->dma.active_source_high = 0xA0;
                c->dma.progress = 5;
            }
        }
        for (uint16_t a : addresses) {
            // Reading before writing compares the prepared contents first; the write that follows
            // then changes both contexts alike.
            EXPECT_EQ(otrt_translated_read8(fast_ctx.get(), a, true), ot_read8(bus_ctx.get(), a)) << std::hex << a;
            otrt_translated_write8(fast_ctx.get(), a, (uint8_t)(a >> 4), true);
            ot_write8(bus_ctx.get(), a, (uint8_t)(a >> 4));
        }
        // The sizes have to match before the arrays are copied, since each copy uses its own
        // context's size.
        ASSERT_EQ(fast_ctx->eram_size, bus_ctx->eram_size);
        if (bus_ctx->eram) {
            // The whole RAM is compared and not just the three addresses, so a write that landed
            // in another bank or offset also fails.
            EXPECT_EQ(std::vector<uint8_t>(fast_ctx->eram, fast_ctx->eram + fast_ctx->eram_size),
                      std::vector<uint8_t>(bus_ctx->eram, bus_ctx->eram + bus_ctx->eram_size));
        }
        // In the row with the clock mapped the writes go to register 0x08 and not to eram, so the
        // clock state has to be compared separately.
        EXPECT_EQ(fast_ctx->rtc.s, bus_ctx->rtc.s);
    }
}

}  // namespace
