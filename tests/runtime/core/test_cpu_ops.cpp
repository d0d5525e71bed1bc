// CPU operations: flag rules at their edges, DAA against decimal arithmetic, the packed flag
// byte, the instruction-set table, and the timed operations' cycle splits and side effects.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/cpu_ops.h"
#include "runtime/core/opcodes.h"
#include "runtime/core/settings.h"
#include "runtime/core/timed_ops.h"
#include "tests/support/test_cart.h"

namespace {

// ---- Pure operations on a bare register file.

struct Flags {
    int z, n, h, c;  // -1: not checked
};

// One operation with its starting A and carry. Operations on A return A afterwards, the others
// return the value they computed, so a single result field serves both.
struct FlagCase {
    const char* name;
    uint8_t a;
    uint8_t carry_in;
    std::function<uint8_t(OTContext*)> op;  // returns the value the case checks
    uint8_t result;
    Flags flags;
};

// Builds a context of zero bytes with just A and the carry set. It has no memory attached, so it
// suits operations that work on registers alone; the timed operations need the fixture further
// down.
OTContext bare(uint8_t a, uint8_t carry) {
    OTContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.a = a;
    ctx.f_c = carry;
    return ctx;
}

TEST(CpuOps, flag_edge_cases) {
    // The half-carry rows turn on the low nibble. 0x10 - 0x20 borrows from bit 8 but not from bit
    // 4, as 0 - 0 needs no borrow, while 0x10 - 0x0F - 1 borrows from bit 4 and still ends at
    // zero. 0x99 + 0x01 gives 0x9A, and the adjustment by 0x66 turns that into 0x00 with a carry.
    const FlagCase cases[] = {
        {"ADD 0x0F+0x01 half carry only", 0x0F, 0, [](OTContext* c) { ot_add8(c, 0x01); return c->a; }, 0x10, {0, 0, 1, 0}},
        {"ADD 0xFF+0x01 wraps to zero", 0xFF, 0, [](OTContext* c) { ot_add8(c, 0x01); return c->a; }, 0x00, {1, 0, 1, 1}},
        {"ADC counts the carry in the half carry", 0x0E, 1, [](OTContext* c) { ot_adc8(c, 0x01); return c->a; }, 0x10, {0, 0, 1, 0}},
        {"ADC 0xFF+0x00+1 carries", 0xFF, 1, [](OTContext* c) { ot_adc8(c, 0x00); return c->a; }, 0x00, {1, 0, 1, 1}},
        {"SUB borrow from bit 4 and 8", 0x10, 0, [](OTContext* c) { ot_sub8(c, 0x20); return c->a; }, 0xF0, {0, 1, 0, 1}},
        {"SUB equal gives zero", 0x3C, 1, [](OTContext* c) { ot_sub8(c, 0x3C); return c->a; }, 0x00, {1, 1, 0, 0}},
        {"SBC 0x10-0x0F-1", 0x10, 1, [](OTContext* c) { ot_sbc8(c, 0x0F); return c->a; }, 0x00, {1, 1, 1, 0}},
        {"SBC 0x00-0x00-1 borrows", 0x00, 1, [](OTContext* c) { ot_sbc8(c, 0x00); return c->a; }, 0xFF, {0, 1, 1, 1}},
        {"AND sets H and clears C", 0xF0, 1, [](OTContext* c) { ot_and8(c, 0x0F); return c->a; }, 0x00, {1, 0, 1, 0}},
        {"OR clears C", 0x00, 1, [](OTContext* c) { ot_or8(c, 0x00); return c->a; }, 0x00, {1, 0, 0, 0}},
        {"XOR A with itself", 0x5A, 1, [](OTContext* c) { ot_xor8(c, 0x5A); return c->a; }, 0x00, {1, 0, 0, 0}},
        {"CP keeps A", 0x3C, 0, [](OTContext* c) { ot_cp8(c, 0x40); return c->a; }, 0x3C, {0, 1, 0, 1}},
        {"CP half borrow", 0x30, 0, [](OTContext* c) { ot_cp8(c, 0x01); return c->a; }, 0x30, {0, 1, 1, 0}},
        {"INC 0xFF keeps C", 0x00, 1, [](OTContext* c) { return ot_inc8(c, 0xFF); }, 0x00, {1, 0, 1, 1}},
        {"INC 0x0F half carry", 0x00, 0, [](OTContext* c) { return ot_inc8(c, 0x0F); }, 0x10, {0, 0, 1, 0}},
        {"DEC 0x01 zero", 0x00, 1, [](OTContext* c) { return ot_dec8(c, 0x01); }, 0x00, {1, 1, 0, 1}},
        {"DEC 0x10 half borrow", 0x00, 0, [](OTContext* c) { return ot_dec8(c, 0x10); }, 0x0F, {0, 1, 1, 0}},
        {"DEC 0x00 wraps", 0x00, 0, [](OTContext* c) { return ot_dec8(c, 0x00); }, 0xFF, {0, 1, 1, 0}},
        {"RLC 0x80", 0x00, 0, [](OTContext* c) { return ot_rlc(c, 0x80); }, 0x01, {0, 0, 0, 1}},
        {"RLC 0x00 zero", 0x00, 1, [](OTContext* c) { return ot_rlc(c, 0x00); }, 0x00, {1, 0, 0, 0}},
        {"RRC 0x01", 0x00, 0, [](OTContext* c) { return ot_rrc(c, 0x01); }, 0x80, {0, 0, 0, 1}},
        {"RL 0x80 without carry gives zero", 0x00, 0, [](OTContext* c) { return ot_rl(c, 0x80); }, 0x00, {1, 0, 0, 1}},
        {"RL shifts the carry in", 0x00, 1, [](OTContext* c) { return ot_rl(c, 0x00); }, 0x01, {0, 0, 0, 0}},
        {"RR shifts the carry into bit 7", 0x00, 1, [](OTContext* c) { return ot_rr(c, 0x01); }, 0x80, {0, 0, 0, 1}},
        {"SLA 0x80 gives zero", 0x00, 0, [](OTContext* c) { return ot_sla(c, 0x80); }, 0x00, {1, 0, 0, 1}},
        {"SRA 0x81 keeps bit 7", 0x00, 0, [](OTContext* c) { return ot_sra(c, 0x81); }, 0xC0, {0, 0, 0, 1}},
        {"SRA 0x01 gives zero", 0x00, 0, [](OTContext* c) { return ot_sra(c, 0x01); }, 0x00, {1, 0, 0, 1}},
        {"SRL 0x81", 0x00, 0, [](OTContext* c) { return ot_srl(c, 0x81); }, 0x40, {0, 0, 0, 1}},
        {"SWAP clears C", 0x00, 1, [](OTContext* c) { return ot_swap(c, 0xA5); }, 0x5A, {0, 0, 0, 0}},
        {"SWAP 0x00 zero", 0x00, 0, [](OTContext* c) { return ot_swap(c, 0x00); }, 0x00, {1, 0, 0, 0}},
        {"BIT 7 of 0x7F is zero, C kept", 0x00, 1, [](OTContext* c) { return ot_bit(c, 7, 0x7F); }, 0x7F, {1, 0, 1, 1}},
        {"BIT 0 of 0x01 set", 0x00, 0, [](OTContext* c) { return ot_bit(c, 0, 0x01); }, 0x01, {0, 0, 1, 0}},
        {"RLCA clears Z", 0x80, 0, [](OTContext* c) { ot_rlca(c); return c->a; }, 0x01, {0, 0, 0, 1}},
        {"RLA to zero still clears Z", 0x80, 0, [](OTContext* c) { ot_rla(c); return c->a; }, 0x00, {0, 0, 0, 1}},
        {"RRCA", 0x01, 0, [](OTContext* c) { ot_rrca(c); return c->a; }, 0x80, {0, 0, 0, 1}},
        {"RRA carry in", 0x00, 1, [](OTContext* c) { ot_rra(c); return c->a; }, 0x80, {0, 0, 0, 0}},
        {"DAA after 0x09+0x01", 0x09, 0, [](OTContext* c) { ot_add8(c, 0x01); ot_daa(c); return c->a; }, 0x10, {0, 0, 0, 0}},
        {"DAA after 0x99+0x01", 0x99, 0, [](OTContext* c) { ot_add8(c, 0x01); ot_daa(c); return c->a; }, 0x00, {1, 0, 0, 1}},
        {"DAA after 0x10-0x01", 0x10, 0, [](OTContext* c) { ot_sub8(c, 0x01); ot_daa(c); return c->a; }, 0x09, {0, 1, 0, 0}},
    };
    for (const FlagCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        OTContext ctx = bare(fc.a, fc.carry_in);
        // Starting at 1 lets the rotates on A show that they clear Z: RLA of 0x80 leaves 0x00 in
        // A, yet Z must read 0.
        ctx.f_z = 1;  // every case above writes Z
        // Runs the operation, so it has to come before the flag checks.
        EXPECT_EQ(fc.op(&ctx), fc.result);
        EXPECT_EQ(ctx.f_z, fc.flags.z);
        EXPECT_EQ(ctx.f_n, fc.flags.n);
        EXPECT_EQ(ctx.f_h, fc.flags.h);
        EXPECT_EQ(ctx.f_c, fc.flags.c);
    }
}

struct Add16Case {
    uint16_t hl, rr;
    uint16_t result;
    uint8_t h, c;
};

TEST(CpuOps, add16_carries_out_of_bits_11_and_15_and_keeps_z) {
    // H comes from the low 12 bits and C from all 16. 0x8000 + 0x8000 sets C alone, because the
    // low 12 bits are zero on both sides.
    const Add16Case cases[] = {
        {0x0FFF, 0x0001, 0x1000, 1, 0},
        {0xFFFF, 0x0001, 0x0000, 1, 1},
        {0x8000, 0x8000, 0x0000, 0, 1},
        {0x1234, 0x0000, 0x1234, 0, 0},
    };
    for (const Add16Case& k : cases) {
        // Both values of Z are tried, since an operation that wrote a fixed value would pass with
        // one of them.
        for (uint8_t z = 0; z < 2; ++z) {
            OTContext ctx = bare(0, 0);
            ctx.hl = k.hl;
            ctx.f_z = z;
            // Set beforehand so that the clearing of N can be seen.
            ctx.f_n = 1;
            ot_add16(&ctx, k.rr);
            EXPECT_EQ(ctx.hl, k.result);
            EXPECT_EQ(ctx.f_z, z);
            EXPECT_EQ(ctx.f_n, 0);
            EXPECT_EQ(ctx.f_h, k.h) << std::hex << k.hl << "+" << k.rr;
            EXPECT_EQ(ctx.f_c, k.c) << std::hex << k.hl << "+" << k.rr;
        }
    }
}

// Puts the tens in the high nibble and the units in the low one, so 47 becomes 0x47. Meant for 0
// to 99; a larger value would not fit two decimal digits.
uint8_t to_bcd(int v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

// Every pair of two-digit decimal numbers, with and without a carry in, added and subtracted
// in binary and then adjusted, must give the decimal result and the decimal carry or borrow.
TEST(CpuOps, daa_gives_decimal_sums_and_differences_for_every_operand_pair) {
    // The loops cover 20000 combinations, so failures are counted and the first five are reported
    // one by one.
    int mismatches = 0;
    for (int x = 0; x < 100; ++x) {
        for (int y = 0; y < 100; ++y) {
            for (int carry = 0; carry < 2; ++carry) {
                OTContext add = bare(to_bcd(x), (uint8_t)carry);
                // With a carry of 0 this is a plain addition, so one operation covers both kinds.
                ot_adc8(&add, to_bcd(y));
                ot_daa(&add);
                int sum = x + y + carry;
                // For 58 + 67 + 1 the binary sum is 0xC0 with a half carry. Adding 0x66 gives 0x26
                // and a carry, which matches 126 % 100 = 26 and a sum of at least 100.
                if (add.a != to_bcd(sum % 100) || add.f_c != (sum >= 100) || add.f_z != (sum % 100 == 0) ||
                    add.f_h != 0 || add.f_n != 0) {
                    if (++mismatches <= 5) ADD_FAILURE() << x << " + " << y << " + " << carry;
                }

                // A new context, because the addition has changed A and the flags of the first
                // one.
                OTContext sub = bare(to_bcd(x), (uint8_t)carry);
                ot_sbc8(&sub, to_bcd(y));
                ot_daa(&sub);
                int difference = x - y - carry;
                // The difference can be as low as -100, so 100 is added before the remainder is
                // taken to keep it from being negative. 0 - 99 - 1 wraps to 0 and has to give both
                // Z and a borrow.
                int wrapped = (difference + 100) % 100;
                // N must still be set after the adjustment: DAA reads it to choose between adding
                // and subtracting and leaves it unchanged.
                if (sub.a != to_bcd(wrapped) || sub.f_c != (difference < 0) || sub.f_z != (wrapped == 0) ||
                    sub.f_h != 0 || sub.f_n != 1) {
                    if (++mismatches <= 5) ADD_FAILURE() << x << " - " << y << " - " << carry;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CpuOps, packed_flags_follow_the_flag_bytes_and_pop_keeps_the_high_nibble) {
    OTContext ctx = bare(0, 0);
    ctx.f_z = 1;
    ctx.f_n = 0;
    // A flag byte shifted into place without first being reduced to 0 or 1 would turn this 2 into
    // 0x40, the position of N.
    ctx.f_h = 2;  // any non-zero byte counts as set
    ctx.f_c = 1;
    // Z, H and C add up as 0x80 + 0x20 + 0x10. The packed value is both returned and stored in f.
    EXPECT_EQ(ot_pack_flags(&ctx), 0xB0);
    EXPECT_EQ(ctx.f, 0xB0);

    // The low nibble of the popped byte is dropped, so 0x4F leaves 0x40, which is N alone.
    ot_unpack_flags(&ctx, 0x4F);
    EXPECT_EQ(ctx.f, 0x40);
    EXPECT_EQ(ctx.f_z, 0);
    EXPECT_EQ(ctx.f_n, 1);
    EXPECT_EQ(ctx.f_h, 0);
    EXPECT_EQ(ctx.f_c, 0);
}

TEST(CpuOps, conditions_select_nz_z_nc_c_and_nothing_else) {
    OTContext ctx = bare(0, 0);
    ctx.f_z = 1;
    ctx.f_c = 0;
    // The codes 0 to 3 stand for NZ, Z, NC and C. With Z set and C clear, codes 1 and 2 hold. A
    // code outside this range counts as not met.
    EXPECT_FALSE(otrt_condition_true(&ctx, 0));
    EXPECT_TRUE(otrt_condition_true(&ctx, 1));
    EXPECT_TRUE(otrt_condition_true(&ctx, 2));
    EXPECT_FALSE(otrt_condition_true(&ctx, 3));
    EXPECT_FALSE(otrt_condition_true(&ctx, 4));
}

// ---- The instruction-set table.

TEST(OpcodeTable, lengths_agree_with_the_operand_forms) {
    for (int op = 0; op < 256; ++op) {
        const OTOpcodeInfo& info = ot_opcode_table[op];
        SCOPED_TRACE(info.mnemonic);
        // The opcode byte itself; an operand form adds one or two bytes to it.
        uint8_t expected = 1;
        switch (info.operand) {
            case OT_OPND_N8: case OT_OPND_E8: case OT_OPND_A8: case OT_OPND_SE8: expected = 2; break;
            case OT_OPND_N16: case OT_OPND_A16: expected = 3; break;
            default: break;
        }
        // These two have a second byte that is not listed as an operand, so their length is set
        // after the switch, which would otherwise leave it at 1.
        if (info.kind == OT_KIND_STOP || info.kind == OT_KIND_PREFIX) expected = 2;
        EXPECT_EQ(info.length, expected);
        std::string m = info.mnemonic;
        bool has_placeholder = m.find("n8") != std::string::npos || m.find("n16") != std::string::npos ||
                               m.find("e8") != std::string::npos || m.find("a8") != std::string::npos ||
                               m.find("a16") != std::string::npos;
        // The placeholder in the mnemonic and the operand form must agree; with one missing, a
        // printed instruction would lack its operand or show a raw placeholder.
        EXPECT_EQ(has_placeholder, info.operand != OT_OPND_NONE);
        // Mnemonics are written without a space after the comma, so text compared with them has to
        // follow that spelling.
        EXPECT_EQ(m.find(", "), std::string::npos);
    }
}

TEST(OpcodeTable, conditional_transfers_carry_their_taken_counts) {
    struct Row {
        uint8_t first;
        uint8_t cycles, taken;
        uint8_t kind;
    };
    // Rows name the opcode for NZ; the other three conditions follow in steps of 8, so 0x20 stands
    // for 0x20, 0x28, 0x30 and 0x38. The second count replaces the first when the transfer is
    // taken, it is not added to it.
    const Row rows[] = {
        {0x20, 8, 12, OT_KIND_JUMP_COND},
        {0xC2, 12, 16, OT_KIND_JUMP_COND},
        {0xC4, 12, 24, OT_KIND_CALL_COND},
        {0xC0, 8, 20, OT_KIND_RETURN_COND},
    };
    for (const Row& r : rows) {
        for (int cc = 0; cc < 4; ++cc) {
            const OTOpcodeInfo& info = ot_opcode_table[r.first + 8 * cc];
            SCOPED_TRACE(info.mnemonic);
            EXPECT_EQ(info.cycles, r.cycles);
            EXPECT_EQ(info.cycles_taken, r.taken);
            EXPECT_EQ(info.kind, r.kind);
        }
    }
    int undefined = 0;
    // The comparison gives 0 or 1, so the sum counts the undefined opcodes.
    for (int op = 0; op < 256; ++op) undefined += ot_opcode_table[op].kind == OT_KIND_UNDEFINED;
    EXPECT_EQ(undefined, 11);
}

TEST(OpcodeTable, prefixed_counts_are_8_or_16_with_hl_and_12_for_bit_on_hl) {
    for (int op = 0; op < 256; ++op) {
        const OTOpcodeInfo& info = ot_cb_opcode_table[op];
        SCOPED_TRACE(info.mnemonic);
        bool hl = std::string(info.mnemonic).find("(HL)") != std::string::npos;
        // Searching backwards from position 0 matches at the very start or not at all, which makes
        // this a prefix test.
        bool bit = std::string(info.mnemonic).rfind("BIT", 0) == 0;
        // BIT reads (HL) without writing it back, so it needs 4 cycles less than the operations
        // that store a result there.
        EXPECT_EQ(info.cycles, hl ? (bit ? 12 : 16) : 8);
        // The low three bits of a prefixed opcode select the operand, and 6 stands for (HL).
        EXPECT_EQ(hl, (op & 7) == 6);
    }
}

// ---- Timed operations on a real machine.

struct TimedOps : ::testing::Test {
    // Owned by the fixture. It starts as null so that TearDown has a defined value when creation
    // fails.
    OTContext* ctx = nullptr;
    void SetUp() override {
        OTConfig config = *Quenmarsh_default_config();
        config.audio_enabled = 0;
        // The image is gone once SetUp returns, so the tests depend on the context having made its
        // own copy.
        std::vector<uint8_t> image = build_test_cart(TestCart{});
        ctx = ot_context_create(&config);
        // A fatal failure in SetUp keeps the test body from running, so the tests need not check
        // the pointer again.
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
    }
    void TearDown() override { ot_context_destroy(ctx); }
    // Unsigned subtraction gives the right distance even if the cycle counter wraps between the
    // two readings.
    uint32_t elapsed_since(uint32_t start) const { return ctx->cycles - start; }
};

struct SpCase {
    uint16_t sp;
    uint8_t e;
    uint16_t result;
    uint8_t h, c;
};

TEST_F(TimedOps, add_sp_and_ld_hl_sp_take_carries_from_the_unsigned_low_byte) {
    // The operand is signed for the result but unsigned for the carries. 0x00FF with 0xFF means
    // minus 1 and gives 0x00FE, while 0xFF + 0xFF in the low byte sets both H and C. 0x0000 with
    // 0xFF gives 0xFFFF without a carry.
    const SpCase cases[] = {
        {0x0000, 0xFF, 0xFFFF, 0, 0},
        {0x00FF, 0xFF, 0x00FE, 1, 1},
        {0x000F, 0x01, 0x0010, 1, 0},
        {0xFFF8, 0x08, 0x0000, 1, 1},
        {0x1000, 0x80, 0x0F80, 0, 0},
    };
    for (const SpCase& k : cases) {
        SCOPED_TRACE(k.sp);
        // The operation fetches its operand from the address it is given, so the byte has to be in
        // memory before the call.
        ctx->wram[0] = k.e;  // operand at 0xC000
        ctx->sp = k.sp;
        // Both are set so that their clearing shows; neither depends on the result, not even in
        // the row that ends at 0x0000.
        ctx->f_z = ctx->f_n = 1;
        uint32_t start = ctx->cycles;
        otrt_timed_add_sp(ctx, 0xC000);
        EXPECT_EQ(elapsed_since(start), 16u);
        EXPECT_EQ(ctx->sp, k.result);
        EXPECT_EQ(ctx->f_z, 0);
        EXPECT_EQ(ctx->f_n, 0);
        EXPECT_EQ(ctx->f_h, k.h);
        EXPECT_EQ(ctx->f_c, k.c);

        // The first operation has moved SP, so it is put back before the second one runs on the
        // same input.
        ctx->sp = k.sp;
        ctx->hl = 0;
        start = ctx->cycles;
        otrt_timed_ld_hl_sp_n(ctx, 0xC000);
        EXPECT_EQ(elapsed_since(start), 12u);
        EXPECT_EQ(ctx->hl, k.result);
        // The sum goes to HL alone; SP must come out unchanged.
        EXPECT_EQ(ctx->sp, k.sp);
        EXPECT_EQ(ctx->f_h, k.h);
        EXPECT_EQ(ctx->f_c, k.c);
    }
}

TEST_F(TimedOps, jump_with_zero_cycles_moves_pc_without_time) {
    uint32_t start = ctx->cycles;
    // A count of 0 is for a caller that has already accounted for the jump's time: PC moves and
    // the clock stands still.
    otrt_timed_jump(ctx, 0x1234, 0);
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(elapsed_since(start), 0u);
    otrt_timed_jump(ctx, 0x4321, 16);
    EXPECT_EQ(ctx->pc, 0x4321);
    EXPECT_EQ(elapsed_since(start), 16u);
}

TEST_F(TimedOps, calls_push_the_return_address_and_returns_pop_it) {
    struct Row {
        const char* name;
        std::function<void(OTContext*)> op;
        uint32_t cycles;
        uint16_t pc;
    };
    // The second entry is for a call whose opcode and two operand bytes have already been timed.
    // Those three fetches take 12 cycles, which leaves 12 of the full 24.
    const Row pushes[] = {
        {"CALL", [](OTContext* c) { otrt_timed_call(c, 0x2000, 0x1234); }, 24, 0x2000},
        {"CALL after its operand", [](OTContext* c) { otrt_timed_call_after_imm16(c, 0x2000, 0x1234); }, 12, 0x2000},
        {"RST", [](OTContext* c) { otrt_timed_rst(c, 0x0028, 0x1234); }, 16, 0x0028},
    };
    for (const Row& r : pushes) {
        SCOPED_TRACE(r.name);
        ctx->sp = 0xD000;
        uint32_t start = ctx->cycles;
        r.op(ctx);
        EXPECT_EQ(elapsed_since(start), r.cycles);
        EXPECT_EQ(ctx->pc, r.pc);
        EXPECT_EQ(ctx->sp, 0xCFFE);
        // Checks the order of the two pushed bytes as well as their place, since the word is read
        // back through the bus.
        EXPECT_EQ(ot_read16(ctx, 0xCFFE), 0x1234);
    }
    // These rows depend on the loop above: the word 0x1234 is still at 0xCFFE, and popping does
    // not erase it, so all three can return through it. The taken conditional return costs 4
    // cycles more for testing its condition.
    const Row pops[] = {
        {"RET", [](OTContext* c) { otrt_timed_ret(c); }, 16, 0x1234},
        {"RET cc taken", [](OTContext* c) { otrt_timed_ret_cc(c); }, 20, 0x1234},
        {"RETI", [](OTContext* c) { otrt_timed_reti(c); }, 16, 0x1234},
    };
    for (const Row& r : pops) {
        SCOPED_TRACE(r.name);
        ctx->sp = 0xCFFE;
        uint32_t start = ctx->cycles;
        r.op(ctx);
        EXPECT_EQ(elapsed_since(start), r.cycles);
        EXPECT_EQ(ctx->pc, r.pc);
        EXPECT_EQ(ctx->sp, 0xD000);
    }
}

TEST_F(TimedOps, reti_enables_interrupts_at_once_and_requests_a_safepoint_when_one_is_pending) {
    // A return address for both rounds; popping leaves it in memory, so resetting SP is enough for
    // the second one.
    ot_write16(ctx, 0xCFFE, 0x0200);
    for (int pending = 0; pending < 2; ++pending) {
        SCOPED_TRACE(pending);
        ctx->sp = 0xCFFE;
        ctx->ime = 0;
        // Set to show that RETI cancels a delayed enable instead of leaving it to take effect
        // later.
        ctx->ime_pending = 1;
        ctx->stopped = 0;
        ot_ie(ctx) = 0x01;
        // The enable bit is on in both rounds, so this request bit alone decides whether an
        // interrupt is pending.
        ot_io(ctx, 0xFF0F) = pending ? 0x01 : 0x00;
        otrt_timed_reti(ctx);
        EXPECT_EQ(ctx->ime, 1);
        EXPECT_EQ(ctx->ime_pending, 0);
        // Stopped goes up when an interrupt can be taken at once, which lets the running code hand
        // over control. Without one it must stay 0.
        EXPECT_EQ(ctx->stopped, pending);
    }
}

TEST_F(TimedOps, sixteen_bit_steps_and_hl_auto_steps_take_eight_cycles) {
    // The highest value, so that the step up wraps to 0x0000 and the step down wraps back.
    ctx->bc = 0xFFFF;
    uint32_t start = ctx->cycles;
    otrt_timed_inc16(ctx, &ctx->bc);
    EXPECT_EQ(ctx->bc, 0x0000);
    otrt_timed_dec16(ctx, &ctx->bc);
    EXPECT_EQ(ctx->bc, 0xFFFF);
    // Covers both steps together, 8 cycles for each.
    EXPECT_EQ(elapsed_since(start), 16u);

    ctx->hl = 0xC010;
    start = ctx->cycles;
    otrt_timed_hl_write_auto(ctx, 0x5A, -1);
    EXPECT_EQ(ctx->hl, 0xC00F);
    // The byte lands at 0xC010, the address before the update, which is offset 0x10 in work RAM.
    EXPECT_EQ(ctx->wram[0x10], 0x5A);
    // HL has moved on, so it is put back to read the byte just written.
    ctx->hl = 0xC010;
    EXPECT_EQ(otrt_timed_hl_read_auto(ctx, 1), 0x5A);
    EXPECT_EQ(ctx->hl, 0xC011);
    EXPECT_EQ(elapsed_since(start), 16u);
}

// The mk1 OAM-corruption checks of 16-bit steps and HL auto-steps fire after the first four
// cycles, at the value before the update; the trace line of each check shows where and when.
TEST_F(TimedOps, corruption_checks_fire_after_four_cycles_at_the_old_address) {
    struct Row {
        const char* name;
        std::function<void(OTContext*)> op;
        const char* line;  // expected "[OAM-BUG]" access and address, or "" for none
    };
    // The addresses probe the page 0xFE00 to 0xFEFF at both ends. 0xFF00 steps down into the page
    // but gives no line, because the check looks at the old value; 0xFEFF steps out of it and
    // still gives one.
    const Row rows[] = {
        {"INC BC", [](OTContext* c) { c->bc = 0xFE10; otrt_timed_inc16(c, &c->bc); }, "access=write addr=FE10"},
        {"DEC SP", [](OTContext* c) { c->sp = 0xFE00; otrt_timed_dec16(c, &c->sp); }, "access=write addr=FE00"},
        {"DEC DE below the page", [](OTContext* c) { c->de = 0xFF00; otrt_timed_dec16(c, &c->de); }, ""},
        {"LD A,(HL+)", [](OTContext* c) { c->hl = 0xFEFF; otrt_timed_hl_read_auto(c, 1); }, "access=read addr=FEFF"},
        {"LD (HL-),A", [](OTContext* c) { c->hl = 0xFE20; otrt_timed_hl_write_auto(c, 0, -1); }, "access=write addr=FE20"},
        {"LD (HL+),A in work RAM", [](OTContext* c) { c->hl = 0xC000; otrt_timed_hl_write_auto(c, 0, 1); }, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        uint32_t start = ctx->cycles;
        // Tracing is switched on just for the operation, so the captured text holds little besides
        // its own lines.
        otrt_trace_enabled = 1;
        ::testing::internal::CaptureStderr();
        r.op(ctx);
        std::string err = ::testing::internal::GetCapturedStderr();
        // A global switch, turned off before the checks because a fatal one leaves the test early
        // and would keep tracing on for later tests.
        otrt_trace_enabled = 0;
        std::vector<std::string> lines;
        size_t pos = 0;
        while ((pos = err.find("[OAM-BUG]", pos)) != std::string::npos) {
            size_t end = err.find('\n', pos);
            lines.push_back(err.substr(pos, end - pos));
            // Going on from the end of the line found keeps the search from matching the same line
            // again.
            pos = end;
        }
        if (std::string(r.line).empty()) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // Exactly one line is expected: a second would mean that the check ran twice for one step.
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_NE(lines[0].find(r.line), std::string::npos) << lines[0];
        // The check must come 4 cycles into the 8-cycle operation. The spaces around the field
        // make the number match as a whole, so 120 is not found inside 1204.
        EXPECT_NE(lines[0].find(" cycles=" + std::to_string(start + 4) + " "), std::string::npos) << lines[0];
    }
}

}  // namespace
