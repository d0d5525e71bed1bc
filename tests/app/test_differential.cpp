// The differential runner: field-by-field comparison, the step loop with its limits and reports,
// hand-translated routines checked against the interpreter (and wrong ones caught), scripted
// presses, and the program's differential mode end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/differential.h"
#include "runtime/core/settings.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/dispatch/translated.h"
#include "runtime/sound/audio.h"
#include "runtime/video/ppu.h"
#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Expects a format with exactly two %llu conversions, one for x and one for y. Narrower arguments
// such as a uint8_t or an int widen to unsigned long long at the call, so callers need no casts.
// snprintf cuts a longer text at 255 characters.
std::string format(const char* fmt, unsigned long long x, unsigned long long y) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, x, y);
    return buffer;
}

// Searching on from at + 1 rather than past the match means overlapping matches count too. The
// needles used here are distinctive report fragments, so the result is simply the number of such
// lines or fragments.
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// 0100 NOP / JP 0x0150
// 0150 LD SP,0xDFFE / LD A,1 / LDH (0xFF),A / EI / LD HL,0xC000
// 015B LD A,(HL) / ADD A,7 / LD (HL+),A / CALL 0x0200 / LD A,L / AND 0x0F / JR NZ,0x015B
// 0167 LD L,0 / HALT / JR 0x015B
// 0200 INC B / XOR B / RET
// 0040 RETI (left to the interpreter)
const std::vector<uint8_t> kEntry = {0x00, 0xC3, 0x50, 0x01};
// Both relative jumps count from the address after the instruction. JR NZ at 0x0165 has 0xF4,
// which is -12, so 0x0167 - 12 = 0x015B; JR at 0x016A has 0xEF, which is -17, so 0x016C - 17 =
// 0x015B. Adding or removing a byte moves these targets and also the labels, address tables and
// step numbers used further down.
const std::vector<uint8_t> kMain = {0x31, 0xFE, 0xDF, 0x3E, 0x01, 0xE0, 0xFF, 0xFB, 0x21, 0x00, 0xC0,
                                    0x7E, 0xC6, 0x07, 0x22, 0xCD, 0x00, 0x02, 0x7D, 0xE6, 0x0F, 0x20,
                                    0xF4, 0x2E, 0x00, 0x76, 0x18, 0xEF};
// The mismatch test indexes these bytes by pc - 0x0200 to build the opcode part of the report it
// expects.
const std::vector<uint8_t> kSub = {0x04, 0xA8, 0xC9};

// Declared ahead because func_0100 ends in a tail call to func_0150, and func_0150 in one to
// func_0200, before either is defined.
OTNext func_0150(OTContext* ctx);
OTNext func_0200(OTContext* ctx);

// Models the entry code one instruction at a time. The switch on pc lets the routine be entered at
// each instruction start, which the runner needs: it compares the machines after every
// instruction, so a routine is left and entered again in the middle. An address without a case
// starts at the top.
OTNext func_0100(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0100: goto at_0100;
    case 0x0101: goto at_0101;
    }
at_0100:  // NOP
    // The step helper gets the address of the next instruction and the cycles this one takes, here
    // 4 for NOP. The register work of an instruction is done before its step, so that a stop at
    // the safepoint finds the instruction complete.
    otrt_step(ctx, 0x0101, 4);
    OT_SAFEPOINT(ctx);
at_0101:  // JP 0x0150
    // Jumps use their own helper, given the target and the full cost of 16 cycles. The target
    // belongs to another routine, so control leaves through ot_tail and not a goto.
    otrt_timed_jump(ctx, 0x0150, 16);
    OT_SAFEPOINT(ctx);
    return ot_tail(func_0150);
}

// Covers the main program from 0x0150 to 0x016A with one label per instruction. The case labels
// must agree with kMainAt, which tells the dispatcher where this routine may be entered.
OTNext func_0150(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0150: goto at_0150;
    case 0x0153: goto at_0153;
    case 0x0155: goto at_0155;
    case 0x0157: goto at_0157;
    case 0x0158: goto at_0158;
    case 0x015B: goto at_015b;
    case 0x015C: goto at_015c;
    case 0x015E: goto at_015e;
    case 0x015F: goto at_015f;
    case 0x0162: goto at_0162;
    case 0x0163: goto at_0163;
    case 0x0165: goto at_0165;
    case 0x0167: goto at_0167;
    case 0x0169: goto at_0169;
    case 0x016A: goto at_016a;
    }
at_0150:  // LD SP,0xDFFE
    ctx->sp = 0xDFFE;
    otrt_step(ctx, 0x0153, 12);
    OT_SAFEPOINT(ctx);
at_0153:  // LD A,1
    ctx->a = 0x01;
    otrt_step(ctx, 0x0155, 8);
    OT_SAFEPOINT(ctx);
at_0155:  // LDH (0xFF),A
    // Address 0xFFFF is the interrupt enable register and the value 1 enables only VBlank. The
    // write helper takes both the 12 cycles and the next address, so no otrt_step follows it.
    otrt_step_write(ctx, 0xFFFF, ctx->a, 12, 0x0157);
    OT_SAFEPOINT(ctx);
at_0157:  // EI
    // EI has a helper of its own because enabling interrupts takes effect with a delay. In this
    // program the pending VBlank interrupt is then taken, and the RETI at 0x0040 runs before LD
    // HL.
    otrt_step_ei(ctx, 0x0158);
    OT_SAFEPOINT(ctx);
at_0158:  // LD HL,0xC000
    ctx->hl = 0xC000;
    otrt_step(ctx, 0x015B, 12);
    OT_SAFEPOINT(ctx);
at_015b:  // LD A,(HL)
    ctx->a = otrt_step_read_fast(ctx, ctx->hl, 8, 0x015C);
    OT_SAFEPOINT(ctx);
at_015c:  // ADD A,7
    ot_add8(ctx, 0x07);
    otrt_step(ctx, 0x015E, 8);
    OT_SAFEPOINT(ctx);
at_015e:  // LD (HL+),A
    // The last argument, 1, is the step added to HL after the write. This helper takes no next
    // address, so pc is set by hand on the next line; without that the safepoint would see the old
    // pc.
    otrt_timed_hl_write_auto(ctx, ctx->a, 1);
    ctx->pc = 0x015F;
    OT_SAFEPOINT(ctx);
at_015f:  // CALL 0x0200
    // The second address, 0x0162, is what RET will later take from the stack. Control comes back
    // through the dispatcher and the 0x0162 case, not by a C return into this function.
    otrt_timed_call(ctx, 0x0200, 0x0162);
    OT_SAFEPOINT(ctx);
    return ot_tail(func_0200);
at_0162:  // LD A,L
    ctx->a = ctx->l;
    otrt_step(ctx, 0x0163, 4);
    OT_SAFEPOINT(ctx);
at_0163:  // AND 0x0F
    ot_and8(ctx, 0x0F);
    otrt_step(ctx, 0x0165, 8);
    OT_SAFEPOINT(ctx);
at_0165:  // JR NZ,0x015B
    // The branch costs 12 cycles when taken and 8 when not, so each way has its own timed jump. L
    // starts at 0 and grows by one per pass; after sixteen passes it is 0x10, AND 0x0F gives 0, Z
    // is set and the loop falls through.
    if (!ctx->f_z) {
        otrt_timed_jump(ctx, 0x015B, 12);
        OT_SAFEPOINT(ctx);
        goto at_015b;
    }
    otrt_timed_jump(ctx, 0x0167, 8);
    OT_SAFEPOINT(ctx);
at_0167:  // LD L,0
    ctx->l = 0x00;
    otrt_step(ctx, 0x0169, 8);
    OT_SAFEPOINT(ctx);
at_0169:  // HALT
    // HALT ends the routine, since what runs next depends on an interrupt. With pc at 0x016A the
    // machine comes back in through the switch.
    otrt_execute_halt(ctx, 0x016A, 4);
    return OT_DONE;
// Reached only through the switch, because the HALT above always returns.
at_016a:  // JR 0x015B
    otrt_timed_jump(ctx, 0x015B, 12);
    OT_SAFEPOINT(ctx);
    goto at_015b;
}

// The correct translation of the subroutine, and the model for the two wrong ones below. B goes up
// by one per call and is mixed into A, but A is then overwritten by LD A,L, so the lasting effects
// are B, the flags, the stack and time.
OTNext func_0200(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0200: goto at_0200;
    case 0x0201: goto at_0201;
    case 0x0202: goto at_0202;
    }
at_0200:  // INC B
    ctx->b = ot_inc8(ctx, ctx->b);
    otrt_step(ctx, 0x0201, 4);
    OT_SAFEPOINT(ctx);
at_0201:  // XOR B
    ot_xor8(ctx, ctx->b);
    otrt_step(ctx, 0x0202, 4);
    OT_SAFEPOINT(ctx);
at_0202:  // RET
    // The return address comes from the stack and is not known here, so the routine ends with
    // OT_DONE instead of a tail call, and dispatch goes on from the new pc.
    otrt_timed_ret(ctx);
    return OT_DONE;
}

// Wrong on purpose: INC B takes one machine cycle too many.
OTNext func_0200_slow_inc(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0200: goto at_0200;
    case 0x0201: goto at_0201;
    case 0x0202: goto at_0202;
    }
at_0200:  // INC B
    ctx->b = ot_inc8(ctx, ctx->b);
    // Takes 8 cycles where func_0200 takes 4. Registers and flags still come out right, so only
    // the cycle count betrays it, four ahead.
    otrt_step(ctx, 0x0201, 8);
    OT_SAFEPOINT(ctx);
at_0201:  // XOR B
    ot_xor8(ctx, ctx->b);
    otrt_step(ctx, 0x0202, 4);
    OT_SAFEPOINT(ctx);
at_0202:  // RET
    otrt_timed_ret(ctx);
    return OT_DONE;
}

// Wrong on purpose: XOR B leaves the carry set.
OTNext func_0200_carry_xor(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0200: goto at_0200;
    case 0x0201: goto at_0201;
    case 0x0202: goto at_0202;
    }
at_0200:  // INC B
    ctx->b = ot_inc8(ctx, ctx->b);
    otrt_step(ctx, 0x0201, 4);
    OT_SAFEPOINT(ctx);
at_0201:  // XOR B
    ot_xor8(ctx, ctx->b);
    // A real XOR clears the carry. Nothing in the loop ever reads this wrong flag, because the
    // next AND clears it again, so only a comparison after the very same instruction can catch it.
    ctx->f_c = 1;
    otrt_step(ctx, 0x0202, 4);
    OT_SAFEPOINT(ctx);
at_0202:  // RET
    otrt_timed_ret(ctx);
    return OT_DONE;
}

// These tables list the addresses at which a routine can be entered and must match its case labels
// one for one.
const uint16_t kEntryAt[] = {0x0100, 0x0101};
const uint16_t kMainAt[] = {0x0150, 0x0153, 0x0155, 0x0157, 0x0158, 0x015B, 0x015C, 0x015E,
                            0x015F, 0x0162, 0x0163, 0x0165, 0x0167, 0x0169, 0x016A};
const uint16_t kSubAt[] = {0x0200, 0x0201, 0x0202};

// Registers the three routines with a chosen version of the subroutine, so a test can swap in a
// wrong one. The array is static and outlives the call; a later call overwrites it. The vector at
// 0x0040 is left out on purpose, which gives the tests a known place that falls back to the
// interpreter.
bool register_routines(OTRoutine sub) {
    static OTRoutineInfo set[3];
    set[0] = {0x00, func_0100, kEntryAt, 2};
    set[1] = {0x00, func_0150, kMainAt, sizeof kMainAt / sizeof kMainAt[0]};
    set[2] = {0x00, sub, kSubAt, 3};
    return ot_dispatch_register_routines(set, 3);
}

// Each block is a bank, an address and its bytes. The last one is the VBlank handler, a lone RETI
// (0xD9), without which the first interrupt would run into whatever fills the cartridge there.
std::vector<TestCartBlock> proof_blocks() {
    return {{0, 0x0100, kEntry}, {0, 0x0150, kMain}, {0, 0x0200, kSub}, {0, 0x0040, {0xD9}}};
}

// Returns a machine the caller must destroy, or null if it could not be created or refused the
// image. A context that fails to initialise is destroyed here, so callers have just one failure to
// check.
OTContext* make_machine(const std::vector<uint8_t>& image) {
    OTContext* ctx = ot_context_create(Quenmarsh_default_config());
    if (ctx != nullptr && !Quenmarsh_init(ctx, image.data(), image.size())) {
        ot_context_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

// Two machines on one cartridge, generated first (it keeps the trace files).
struct Pair : ::testing::Test {
    OTContext* generated = nullptr;
    OTContext* interpreter = nullptr;
    OTDifferentialResult result{};

    // Both machines are built from the same image with the same default configuration, so a later
    // difference comes from how they were run or from what a test changed. The asserts need a
    // function returning void, which is why failure is not returned.
    void build(const TestCart& cart) {
        std::vector<uint8_t> image = build_test_cart(cart);
        generated = make_machine(image);
        interpreter = make_machine(image);
        ASSERT_NE(generated, nullptr);
        ASSERT_NE(interpreter, nullptr);
    }
    void build(const std::vector<TestCartBlock>& blocks) {
        TestCart cart;
        cart.blocks = blocks;
        build(cart);
    }
    // Tests that loop over cases also call this by hand to drop the old pair. The pointers are not
    // cleared, so such a call must be followed by SetUp or build before the fixture ends. The
    // routine table and the tracking flag are global and are reset here, or the next test would
    // start with this one's translations.
    void TearDown() override {
        if (generated) ot_context_destroy(generated);
        if (interpreter) ot_context_destroy(interpreter);
        ot_dispatch_clear_routines();
        otrt_dispatch_fallback_tracking_enabled = 0;
    }
    // A limit of 0 means that limit is off, so quiet(0, 2) runs two frames however many steps they
    // take. Everything else starts at zero: no progress lines, no injected mismatch, no script and
    // no special handling of fallbacks.
    static OTDifferentialOptions quiet(uint64_t steps, uint64_t frames) {
        OTDifferentialOptions o{};
        o.max_steps = steps;
        o.max_frames = frames;
        o.compare_memory = 1;
        return o;
    }
    // Reports go to stderr, so the capture wraps exactly one run and is always closed, whether or
    // not the caller wants the text. Null options ask the runner for its defaults. The details
    // stay in the result member for the test to read.
    bool run(const OTDifferentialOptions* options, std::string* err = nullptr) {
        CaptureStderr();
        bool matched = ot_run_differential(generated, interpreter, options, &result);
        std::string text = GetCapturedStderr();
        if (err) *err = text;
        return matched;
    }
};

// ------------------------------------------------------------------------------------------------
// Comparison

using Disturb = std::function<void(OTContext* generated, OTContext* interpreter)>;

// One way to make the two machines differ and the message it must give. The ordering test uses
// expected as the start of the message only, and the cases a and sp leave it empty because their
// text depends on power-on values.
struct CompareCase {
    const char* what;
    Disturb disturb;
    std::string expected;  // "" when the machines must still count as equal
    bool compare_memory = true;
};

struct CompareTest : Pair {
    void SetUp() override {
        TestCart cart;
        // External RAM is needed here, or the eram cases would have no buffer to change.
        cart.cart_type = 0x03;      // bank controller with RAM and battery
        cart.ram_size_code = 0x02;  // 8 KiB
        cart.blocks = proof_blocks();
        build(cart);
    }
    // Turns the comparison into a string: empty for equal, otherwise the message naming the first
    // difference. Tests can then check result and text in one expectation.
    std::string compare(bool compare_memory) {
        char message[OT_DIFF_MESSAGE_SIZE] = {0};
        return ot_diff_compare_contexts(generated, interpreter, compare_memory, message) ? "" : message;
    }
};

TEST_F(CompareTest, machines_fresh_from_the_same_cartridge_are_equal) {
    // Guards the test itself: with no external RAM, equality would say nothing about that buffer.
    ASSERT_GT(generated->eram_size, 0u);
    EXPECT_EQ(compare(true), "");
}

// Plain fields print in decimal, generated value first, so hdma.dest 0x8010 against 0x8000 reads
// 32784 != 32768. Buffers print a hex offset and two hex bytes. Several cases use large values or
// the last byte of a buffer, so a comparison cut to 16 or 32 bits, or one byte short, would fail.
TEST_F(CompareTest, one_differing_field_is_named_with_both_values) {
    const std::vector<CompareCase> cases = {
        {"a", [](OTContext*, OTContext* i) { i->a ^= 0x01; }, ""},
        {"sp", [](OTContext* g, OTContext*) { g->sp = 0x1234; }, ""},
        {"f_c", [](OTContext* g, OTContext* i) { g->f_c = 0; i->f_c = 1; }, "f_c mismatch: 0 != 1"},
        {"halt_bug", [](OTContext*, OTContext* i) { i->halt_bug = 1; }, "halt_bug mismatch: 0 != 1"},
        {"mk2_system_cycle_remainder", [](OTContext* g, OTContext*) { g->mk2_system_cycle_remainder = 1; },
         "mk2_system_cycle_remainder mismatch: 1 != 0"},
        {"config.model", [](OTContext*, OTContext* i) { i->config.model = 1; }, "config.model mismatch: 0 != 1"},
        {"rtc_reg", [](OTContext* g, OTContext* i) { g->rtc_reg = 8; i->rtc_reg = 12; }, "rtc_reg mismatch: 8 != 12"},
        {"cycles", [](OTContext* g, OTContext* i) { g->cycles = 104; i->cycles = 100; }, "cycles mismatch: 104 != 100"},
        {"last_joypad", [](OTContext* g, OTContext* i) { g->last_joypad = 0xFE; i->last_joypad = 0xFF; },
         "last_joypad mismatch: 254 != 255"},
        {"dma.cycles_remaining", [](OTContext* g, OTContext* i) { g->dma.cycles_remaining = 640; i->dma.cycles_remaining = 636; },
         "dma.cycles_remaining mismatch: 640 != 636"},
        {"hdma.dest", [](OTContext* g, OTContext* i) { g->hdma.dest = 0x8010; i->hdma.dest = 0x8000; },
         "hdma.dest mismatch: 32784 != 32768"},
        {"rtc.last_time", [](OTContext* g, OTContext* i) { g->rtc.last_time = 0; i->rtc.last_time = 5000000000ull; },
         "rtc.last_time mismatch: 0 != 5000000000"},
        {"rtc.active", [](OTContext* g, OTContext* i) { g->rtc.active = 1; i->rtc.active = 0; }, "rtc.active mismatch: 1 != 0"},
        {"ppu ly", [](OTContext* g, OTContext* i) { g->ppu->ly = 10; i->ppu->ly = 11; }, "PPU field ly mismatch: 10 != 11"},
        {"ppu mode", [](OTContext* g, OTContext* i) { g->ppu->mode = 3; i->ppu->mode = 0; }, "PPU field mode mismatch: 3 != 0"},
        {"ppu mode_cycles", [](OTContext* g, OTContext* i) { g->ppu->mode_cycles = 100000; i->ppu->mode_cycles = 4; },
         "PPU field mode_cycles mismatch: 100000 != 4"},
        {"ppu frame_ready", [](OTContext*, OTContext* i) { i->ppu->frame_ready = 1; }, "PPU field frame_ready mismatch: 0 != 1"},
        {"ppu framebuffer", [](OTContext* g, OTContext* i) { g->ppu->framebuffer[0x1234] = 2; i->ppu->framebuffer[0x1234] = 1; },
         "PPU framebuffer mismatch at offset 0x1234: 02 != 01"},
        {"ppu rgb framebuffer", [](OTContext* g, OTContext* i) {
             // Offsets in messages count bytes, not pixels, hence the cast. Byte 92159 is the last
             // one: 160 * 144 pixels * 4 bytes = 92160, and 92159 is 0x167FF.
             reinterpret_cast<uint8_t*>(g->ppu->rgb_framebuffer)[92159] = 0xAB;
             reinterpret_cast<uint8_t*>(i->ppu->rgb_framebuffer)[92159] = 0xCD;
         }, "PPU RGB framebuffer mismatch at offset 0x167FF: AB != CD"},
        {"ppu obj palette", [](OTContext* g, OTContext* i) { g->ppu->obj_palette_ram[63] = 0x7F; i->ppu->obj_palette_ram[63] = 0x00; },
         "PPU OBJ palette RAM mismatch at offset 0x3F: 7F != 00"},
        {"wram", [](OTContext* g, OTContext* i) { g->wram[0x7FFF] = 0x10; i->wram[0x7FFF] = 0x11; },
         "WRAM mismatch at offset 0x7FFF: 10 != 11"},
        {"hram", [](OTContext* g, OTContext* i) { g->hram[126] = 0x00; i->hram[126] = 0x80; }, "HRAM mismatch at offset 0x7E: 00 != 80"},
        {"ie", [](OTContext* g, OTContext* i) { g->io[128] = 0x01; i->io[128] = 0x11; }, "IO mismatch at offset 0x80: 01 != 11"},
        {"eram", [](OTContext* g, OTContext* i) { g->eram[0x1FFF] = 0x5A; i->eram[0x1FFF] = 0xA5; },
         "ERAM mismatch at offset 0x1FFF: 5A != A5"},
        {"eram size", [](OTContext*, OTContext* i) { i->eram_size = 0x800; }, "eram_size mismatch: 8192 != 2048"},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh pair. Only the first difference is reported, so one left over
        // from an earlier case could hide the one under test.
        TearDown();
        SetUp();
        // Read before the change, because the expected text of two cases contains the power-on
        // value. For sp the generated machine is the one changed, so its old value stands for what
        // the interpreter still holds; the two are equal until then.
        uint8_t a_before = interpreter->a;
        uint16_t sp_before = generated->sp;
        c.disturb(generated, interpreter);
        std::string expected = c.expected;
        if (std::string(c.what) == "a") expected = format("a mismatch: %llu != %llu", a_before, a_before ^ 1);
        if (std::string(c.what) == "sp") expected = format("sp mismatch: %llu != %llu", 0x1234, sp_before);
        EXPECT_EQ(compare(true), expected);
        // Undoes the size case, which claims 0x800 bytes for an 8 KiB buffer, so the machine is
        // destroyed with its true size.
        interpreter->eram_size = generated->eram_size;
    }
}

// Every case makes at least two differences, often writing the later one first, and expects the
// message for the one that comes earlier in the comparison. The order covered is registers, time,
// clock, video registers, video buffers, sound, then memories, and within a buffer the lowest
// offset.
TEST_F(CompareTest, the_first_difference_in_table_order_wins) {
    const std::vector<CompareCase> cases = {
        {"register before stack pointer", [](OTContext* g, OTContext*) { g->sp = 0x1234; g->a = 0x99; g->f_z = 1; },
         "a mismatch"},
        {"time before video unit", [](OTContext* g, OTContext*) { g->ppu->ly = 99; g->cycles += 4; }, "cycles mismatch"},
        {"clock before video unit", [](OTContext* g, OTContext*) { g->ppu->lcdc = 0; g->rtc.latch_state = 1; },
         "rtc.latch_state mismatch"},
        {"video registers before video buffers", [](OTContext* g, OTContext*) { g->ppu->framebuffer[0] ^= 1; g->ppu->wx = 1; },
         "PPU field wx mismatch"},
        {"video buffers before sound", [](OTContext* g, OTContext*) { g->apu->last_left = 1234; g->ppu->framebuffer[5] ^= 1; },
         "PPU framebuffer mismatch"},
        {"sound before memories", [](OTContext* g, OTContext*) { g->wram[0] ^= 1; g->apu->last_right = -7; },
         "audio sample mismatch"},
        {"work RAM before video RAM", [](OTContext* g, OTContext*) { g->vram[0] ^= 1; g->wram[100] ^= 1; }, "WRAM mismatch"},
        {"lowest offset first", [](OTContext* g, OTContext*) { g->wram[200] ^= 1; g->wram[100] ^= 1; },
         "WRAM mismatch at offset 0x64"},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.disturb(generated, interpreter);
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // full message is printed on failure.
        EXPECT_EQ(compare(true).rfind(c.expected, 0), 0u) << compare(true);
    }
}

// The samples are signed and reported as a pair even when only one side differs, here 300 against
// 301 on the right. Passing false shows that sound is compared without the memories too.
TEST_F(CompareTest, sound_samples_print_left_then_right_of_both_machines) {
    generated->apu->last_left = -5;
    generated->apu->last_right = 300;
    interpreter->apu->last_left = -5;
    interpreter->apu->last_right = 301;
    EXPECT_EQ(compare(false), "audio sample mismatch: (-5,300) != (-5,301)");
}

// All of these are changed at once and on one side only, so if just one were compared the result
// would no longer be empty. They are mainly counters and bookkeeping. The packed f is among them
// because the separate flags such as f_c are what the comparison looks at.
TEST_F(CompareTest, fields_that_differ_as_a_matter_of_course_are_not_compared) {
    interpreter->f = 0xF0;
    interpreter->total_cycles += 1000;
    interpreter->single_step = 1;
    interpreter->dma.pending = 1;
    interpreter->dma.start_delay = 8;
    interpreter->rom_bank_lower = 7;
    interpreter->in_fallback = 1;
    interpreter->interpreter_entries = 99;
    interpreter->total_fallbacks = 3;
    interpreter->lcd_transitions = 2;
    interpreter->completed_frames = 4;
    interpreter->ppu->line_counter = 9;
    interpreter->ppu->tiles_fetched = 500;
    EXPECT_EQ(compare(true), "");
}

// With memory comparison off, the RAMs, the framebuffer and the palette RAM may all differ.
// Turning it on for the same machines reports the framebuffer, since that comes before palettes
// and work RAM.
TEST_F(CompareTest, without_memory_comparison_registers_and_samples_still_count) {
    generated->wram[1] ^= 1;
    generated->vram[2] ^= 1;
    generated->eram[3] ^= 1;
    generated->ppu->framebuffer[4] ^= 1;
    generated->ppu->bg_palette_ram[5] ^= 1;
    EXPECT_EQ(compare(false), "");
    EXPECT_EQ(compare(true).rfind("PPU framebuffer mismatch", 0), 0u);

    generated->ppu->scx = 3;
    EXPECT_EQ(compare(false), "PPU field scx mismatch: 3 != 0");
    // Put back so that the comparison gets past the video registers; otherwise scx would still be
    // reported and the sample never reached.
    generated->ppu->scx = interpreter->ppu->scx;
    generated->apu->last_left = 77;
    EXPECT_EQ(compare(false).rfind("audio sample mismatch: (77,", 0), 0u);
}

TEST_F(CompareTest, a_unit_or_buffer_on_one_side_only_is_a_presence_mismatch) {
    // The originals are kept and put back at the end, as the machines still own them and need them
    // when they are destroyed. The closing comparison proves that all is as it was.
    OTPpu* interpreter_ppu = interpreter->ppu;
    OTPpu* generated_ppu = generated->ppu;
    interpreter->ppu = nullptr;
    EXPECT_EQ(compare(true), "PPU presence mismatch");
    // Neither having one is equal: the next difference comes from the sound unit.
    generated->ppu = nullptr;
    OTAudio* apu = generated->apu;
    generated->apu = nullptr;
    EXPECT_EQ(compare(true), "APU presence mismatch");
    generated->apu = apu;
    uint8_t* eram = generated->eram;
    generated->eram = nullptr;
    EXPECT_EQ(compare(true), "ERAM presence mismatch");
    generated->eram = eram;
    generated->ppu = generated_ppu;
    interpreter->ppu = interpreter_ppu;
    EXPECT_EQ(compare(true), "");
}

// Covers the buffer comparison alone. The two arrays first differ at index 2, so a length of 2 is
// equal and a length of 4 reports offset 0x2. Two null buffers are equal, one null is a presence
// mismatch without an offset, and success leaves the message as it was.
TEST(DiffCompareRegion, equal_missing_and_differing_buffers) {
    const uint8_t x[4] = {1, 2, 3, 4};
    const uint8_t y[4] = {1, 2, 9, 4};
    char message[OT_DIFF_MESSAGE_SIZE] = "untouched";
    EXPECT_TRUE(ot_diff_compare_region("X", x, x, 4, message));
    EXPECT_TRUE(ot_diff_compare_region("X", nullptr, nullptr, 4, message));
    EXPECT_STREQ(message, "untouched");
    EXPECT_TRUE(ot_diff_compare_region("X", x, y, 2, message));
    EXPECT_FALSE(ot_diff_compare_region("X", x, y, 4, message));
    EXPECT_STREQ(message, "X mismatch at offset 0x2: 03 != 09");
    EXPECT_FALSE(ot_diff_compare_region("OAM", nullptr, y, 4, message));
    EXPECT_STREQ(message, "OAM presence mismatch");
}

// ------------------------------------------------------------------------------------------------
// State and code-bytes lines

std::string printed(const std::function<void(FILE*)>& print) {
    // The print functions want a FILE, so the text goes through a temporary file that vanishes
    // when closed.
    FILE* file = std::tmpfile();
    if (file == nullptr) return "<no temporary file>";
    print(file);
    // Needed between writing and reading: C requires a repositioning or flush when an update
    // stream changes direction, and reading must start at the beginning.
    std::rewind(file);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST_F(CompareTest, state_and_code_byte_lines_show_the_machine) {
    OTContext* g = generated;
    g->pc = 0xC002;
    g->sp = 0xDFF0;
    g->a = 0x12; g->b = 0x34; g->c = 0x56; g->d = 0x78; g->e = 0x9A; g->h = 0xBC; g->l = 0xDE;
    // The packed f is zero while Z, H and C are set, and the line must show F=B0: 0x80 + 0x20 +
    // 0x10. This proves the printed value is put together from the separate flags.
    g->f = 0x00;
    g->f_z = 1; g->f_n = 0; g->f_h = 1; g->f_c = 1;
    g->ime = 1; g->ime_pending = 0; g->halted = 1; g->stopped = 0; g->stop_mode_active = 0; g->halt_bug = 0;
    g->mk2_double_speed = 0; g->mk2_system_cycle_remainder = 1;
    // The line prints ROM=01F but PC=000:C002, because a bank number means nothing for an address
    // in work RAM.
    g->rom_bank = 0x1F; g->ram_bank = 2; g->wram_bank = 1; g->vram_bank = 0;
    g->dma.progress = 40; g->dma.cycles_remaining = 480;
    g->hdma.source = 0xC100; g->hdma.dest = 0x8800; g->hdma.blocks_remaining = 3;
    g->cycles = 123456; g->frame_cycles = 7000; g->div_counter = 0xAB00;
    EXPECT_EQ(printed([&](FILE* f) { ot_diff_print_state(f, "Generated", g); }),
              "[DIFF] Generated PC=000:C002 SP=DFF0 A=12 B=34 C=56 D=78 E=9A H=BC L=DE F=B0 IME=1 IME_PENDING=0 "
              "HALT=1 STOP=0 STOP_MODE=0 HALT_BUG=0 DS=0 DS_REM=1 ROM=01F RAM=02 WRAM=1 VRAM=0 DMA=40/480 "
              "HDMA=C100->8800/3 CYC=123456 FRAME=7000 DIV=AB00\n");

    // Address 0xC000 is the first byte of work RAM, so the eight bytes copied there are the ones
    // the line must print. The address is passed in and differs from pc, which stands at 0xC002.
    const uint8_t code[] = {0x3C, 0x3C, 0xC3, 0x00, 0xC0, 0x76, 0x00, 0x18};
    std::memcpy(g->wram, code, sizeof code);
    EXPECT_EQ(printed([&](FILE* f) { ot_diff_print_code_bytes(f, "Interpreter", g, 0xC000); }),
              "[DIFF] Interpreter bytes at 000:C000: 3C 3C C3 00 C0 76 00 18\n");
}

// ------------------------------------------------------------------------------------------------
// Runs

struct RunTest : Pair {
    void SetUp() override { build(proof_blocks()); }
};

// The main proof: no step limit, two full frames, every instruction compared. A match alone would
// not show that translated code ran, since two interpreting machines also match, so the entry
// counters are checked as well.
TEST_F(RunTest, hand_translations_match_the_interpreter_over_whole_frames) {
    ASSERT_TRUE(register_routines(func_0200));
    OTDifferentialOptions o = quiet(0, 2);
    std::string err;
    ASSERT_TRUE(run(&o, &err)) << err;
    EXPECT_EQ(result.matched, 1);
    EXPECT_EQ(result.frames, 2u);
    EXPECT_EQ(result.failing_step, 0u);
    EXPECT_STREQ(result.message, "matched");
    EXPECT_EQ(result.pc, generated->pc);
    EXPECT_GT(result.steps, 1000u);
    EXPECT_EQ(err, format("[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                          result.steps, 2));
    // The generated side really ran the translations: only the VBlank vector fell back.
    EXPECT_LE(generated->interpreter_entries, 4u);
    // The routine table is global, yet this machine must not use it. A high count here beside the
    // low one on the generated side shows that the two really took different paths.
    EXPECT_GT(interpreter->interpreter_entries, 300u);
    // Sixteen passes of the loop per frame reached memory on both sides.
    EXPECT_NE(generated->wram[0], 0);
}

// Steps count instructions from 1. Six run from 0x0100 to EI at 0x0157, the RETI at 0x0040 is step
// 7, LD HL is 8, then 0x015B, 0x015C, 0x015E and the CALL are 9 to 12. INC B is therefore step 13
// and XOR B step 14.
TEST_F(RunTest, a_wrong_translation_is_reported_at_its_step_with_its_field) {
    const struct {
        const char* what;
        OTRoutine sub;
        uint64_t step;
        uint16_t pc;
        const char* field;
    } cases[] = {
        {"one cycle too many", func_0200_slow_inc, 13, 0x0200, "cycles"},
        {"carry left set", func_0200_carry_xor, 14, 0x0201, "f_c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(register_routines(c.sub));
        std::string err;
        EXPECT_FALSE(run(nullptr, &err));
        EXPECT_EQ(result.matched, 0);
        EXPECT_EQ(result.failing_step, c.step);
        // Only steps that matched are counted, so the total is one below the failing step.
        EXPECT_EQ(result.steps, c.step - 1);
        EXPECT_EQ(result.pc, c.pc);
        EXPECT_EQ(result.bank, 0);
        std::string expected;
        if (std::string(c.field) == "cycles") {
            // Four cycles ahead: one machine cycle too many.
            expected = format("cycles mismatch: %llu != %llu", interpreter->cycles + 4, interpreter->cycles);
        } else {
            expected = "f_c mismatch: 1 != 0";
        }
        EXPECT_EQ(result.message, expected);
        char head[128];
        // The report shows three bytes from the failing address. At 0x0201 that is A8 C9 and then
        // a byte after RET, which is 0 in this cartridge; the conditions keep the index inside
        // kSub.
        std::snprintf(head, sizeof head, "[DIFF] Mismatch at step %llu before 000:%04X opcode=%02X %02X %02X\n",
                      static_cast<unsigned long long>(c.step), c.pc, kSub[c.pc - 0x0200],
                      c.pc + 1 <= 0x0202 ? kSub[c.pc + 1 - 0x0200] : 0, c.pc + 2 <= 0x0202 ? kSub[c.pc + 2 - 0x0200] : 0);
        // The order is fixed: the step line, the field line, then the state of both machines with
        // the generated one first.
        EXPECT_EQ(err.rfind(std::string(head) + "[DIFF] " + expected + "\n[DIFF] Generated PC=", 0), 0u) << err;
        EXPECT_EQ(count_of(err, "\n[DIFF] Interpreter PC="), 1);
        EXPECT_EQ(count_of(err, "bytes at"), 0);  // the code lies below 0x8000
        EXPECT_EQ(count_of(err, "Matched"), 0);
    }
}

// Checks the reporting without a wrong translation. No routine is registered, so both sides
// interpret and would match but for the injection. Step 5 is the LDH at 0x0155, and the third
// opcode byte, FB, already belongs to the EI after it.
TEST_F(RunTest, an_injected_mismatch_at_step_5_is_reported_at_step_5) {
    OTDifferentialOptions o = quiet(100, 0);
    o.inject_mismatch_step = 5;
    std::string err;
    EXPECT_FALSE(run(&o, &err));
    EXPECT_EQ(result.matched, 0);
    EXPECT_EQ(result.failing_step, 5u);
    EXPECT_EQ(result.steps, 4u);
    EXPECT_EQ(result.pc, 0x0155);
    unsigned g = 0, i = 0;
    ASSERT_EQ(std::sscanf(result.message, "a mismatch: %u != %u", &g, &i), 2) << result.message;
    // The injection flips the lowest bit of A on the generated side, so the two values differ in
    // that bit alone, whatever A was.
    EXPECT_EQ(g ^ i, 1u);
    EXPECT_EQ(generated->a, g);
    EXPECT_EQ(err.rfind("[DIFF] Injected mismatch at step 5\n"
                        "[DIFF] Mismatch at step 5 before 000:0155 opcode=E0 FF FB\n"
                        "[DIFF] a mismatch: ", 0),
              0u)
        << err;
}

TEST_F(RunTest, without_options_it_runs_10000_steps_with_a_progress_line_every_1000) {
    std::string err;
    ASSERT_TRUE(run(nullptr, &err)) << err;
    EXPECT_EQ(result.steps, 10000u);
    EXPECT_EQ(result.matched, 1);
    // Ten progress lines, one per 1000 steps, plus the closing line, which starts with the same
    // words.
    EXPECT_EQ(count_of(err, "[DIFF] Matched "), 11);
    EXPECT_NE(err.find("[DIFF] Matched 1000/10000 steps at 000:"), std::string::npos);
    EXPECT_NE(err.find("[DIFF] Matched 10000/10000 steps at 000:"), std::string::npos);
    EXPECT_EQ(count_of(err, "[DIFF] Matched 500/"), 0);
    std::string tail = format("[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                              10000, result.frames);
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
}

// Pairs a step limit with a frame limit so that each gets to stop the run once, and tries each
// alone. A run with an expected frame count of 0 must have ended by its steps, and one with a
// count of 1 by its frame.
TEST_F(RunTest, whichever_limit_comes_first_ends_the_run) {
    const struct {
        uint64_t steps, frames, log;
        uint64_t expect_frames;
        const char* progress;  // the first progress line's start, or "" for none
    } cases[] = {
        {50, 1000, 0, 0, ""},
        {50, 0, 25, 0, "[DIFF] Matched 25/50 steps at 000:"},
        {5000000, 1, 0, 1, ""},
        {0, 1, 3000, 1, "[DIFF] Matched 3000 steps at 000:"},  // no step limit: no "/limit"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        SCOPED_TRACE(c.frames);
        TearDown();
        SetUp();
        OTDifferentialOptions o = quiet(c.steps, c.frames);
        o.log_interval = c.log;
        std::string err;
        ASSERT_TRUE(run(&o, &err)) << err;
        EXPECT_EQ(result.frames, c.expect_frames);
        if (c.expect_frames == 0) {
            EXPECT_EQ(result.steps, c.steps);
        } else if (c.steps != 0) {
            EXPECT_LT(result.steps, c.steps);
        }
        if (*c.progress == '\0') {
            // The one match is the closing line, so no progress was printed.
            EXPECT_EQ(count_of(err, "[DIFF] Matched "), 1) << err;
        } else {
            EXPECT_EQ(err.rfind(c.progress, 0), 0u) << err;
        }
    }
}

TEST_F(RunTest, a_fallback_fails_the_run_when_asked_at_the_step_that_fell_back) {
    // Fallbacks are noticed only while this global flag is set; TearDown clears it again.
    otrt_dispatch_fallback_tracking_enabled = 1;
    ASSERT_TRUE(register_routines(func_0200));
    OTDifferentialOptions o = quiet(1000, 0);
    o.fail_on_fallback = 1;
    o.log_fallbacks = 1;
    std::string err;
    EXPECT_FALSE(run(&o, &err));
    // The VBlank interrupt pending since power-on is taken once EI has done its work; its vector
    // has no translation.
    EXPECT_EQ(result.failing_step, 7u);
    EXPECT_EQ(result.steps, 6u);
    EXPECT_EQ(result.pc, 0x0040);
    EXPECT_EQ(result.bank, 0);
    EXPECT_STREQ(result.message, "generated fallback to interpreter at 000:0040");
    // The first line comes from log_fallbacks and the second, in lower case, from the failure
    // itself. No machine state follows, because the machines did not differ.
    EXPECT_EQ(err, "[DIFF] Generated fallback to interpreter at 000:0040\n"
                   "[DIFF] generated fallback to interpreter at 000:0040\n");
}

// The twelve steps go through 0x0100, 0x0101, 0x0150, 0x0153, 0x0155, 0x0157, 0x0040, 0x0158,
// 0x015B, 0x015C, 0x015E and 0x015F. All are different places, so each gives one line. Without
// fail_on_fallback the run still matches.
TEST_F(RunTest, fallbacks_are_logged_once_per_new_place) {
    otrt_dispatch_fallback_tracking_enabled = 1;
    // Nothing translated: every step falls back, at a new place each time but for the loop.
    OTDifferentialOptions o = quiet(12, 0);
    o.log_fallbacks = 1;
    std::string err;
    ASSERT_TRUE(run(&o, &err)) << err;
    EXPECT_EQ(err.rfind("[DIFF] Generated fallback to interpreter at 000:0100\n"
                        "[DIFF] Generated fallback to interpreter at 000:0101\n"
                        "[DIFF] Generated fallback to interpreter at 000:0150\n", 0),
              0u)
        << err;
    EXPECT_EQ(count_of(err, "Generated fallback to interpreter"), 12);
}

TEST_F(RunTest, code_in_ram_is_shown_in_the_report) {
    // C000: INC A / INC A / JR -4, written by the cartridge, then jumped to.
    TearDown();
    // Loads HL with 0xC000, stores the four code bytes one by one, then jumps there. There is no
    // EI, so no interrupt step shifts the count, and step 12 is the first INC A at 0xC000.
    build({{0, 0x0100, {0x00, 0xC3, 0x50, 0x01}},
           {0, 0x0150, {0x21, 0x00, 0xC0, 0x36, 0x3C, 0x23, 0x36, 0x3C, 0x23, 0x36, 0x18, 0x23, 0x36, 0xFC, 0xC3, 0x00,
                        0xC0}}});
    OTDifferentialOptions o = quiet(100, 0);
    o.inject_mismatch_step = 13;  // 11 steps reach 0xC000; the second INC A
    std::string err;
    EXPECT_FALSE(run(&o, &err));
    EXPECT_EQ(result.pc, 0xC001);
    // For code in RAM the report adds a line of eight bytes per machine, as the cartridge cannot
    // tell the reader what was there. The zeros are work RAM nobody wrote.
    EXPECT_NE(err.find("[DIFF] Mismatch at step 13 before 000:C001 opcode=3C 18 FC\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[DIFF] Generated bytes at 000:C001: 3C 18 FC 00 00 00 00 00\n"
                       "[DIFF] Interpreter bytes at 000:C001: 3C 18 FC 00 00 00 00 00\n"),
              std::string::npos)
        << err;
}

// The second entry has a duration of 0, which is refused, and the message quotes its part before
// the first colon. One bad entry rejects the whole script: pc and cycles are unchanged, and no
// joypad lines have been put in place.
TEST_F(RunTest, a_script_error_ends_the_run_before_the_first_step) {
    uint32_t cycles = generated->cycles;
    OTDifferentialOptions o = quiet(100, 0);
    o.input_script = "F0:A:1,F3:B:0";
    std::string err;
    EXPECT_FALSE(run(&o, &err));
    EXPECT_EQ(err, "[DIFF] invalid input script token: F3\n");
    EXPECT_EQ(result.matched, 0);
    EXPECT_EQ(result.steps, 0u);
    EXPECT_STREQ(result.message, "invalid input script token: F3");
    EXPECT_EQ(generated->pc, 0x0100);
    EXPECT_EQ(generated->cycles, cycles);
    EXPECT_EQ(generated->joypad_lines, nullptr);
}

// The limit is a global that could stop a machine after three instructions. The runner must get
// through all 500 steps regardless and leave both the limit and the count as it found them.
TEST_F(RunTest, the_instruction_limit_waits_for_the_end_of_the_run) {
    otrt_instruction_limit = 3;
    otrt_instruction_count = 1;
    OTDifferentialOptions o = quiet(500, 0);
    bool matched = run(&o);
    // Copied and then zeroed before the checks, so that no limit carries over into later tests.
    uint64_t limit = otrt_instruction_limit;
    uint64_t count = otrt_instruction_count;
    otrt_instruction_limit = 0;
    otrt_instruction_count = 0;
    EXPECT_TRUE(matched);
    EXPECT_EQ(result.steps, 500u);
    EXPECT_EQ(limit, 3u);
    EXPECT_EQ(count, 1u);
}

// ------------------------------------------------------------------------------------------------
// Scripted presses

// 0150 LD SP,0xDFFE / LD A,<select> / LDH (0x00),A / LD A,0x11 / LDH (0xFF),A / EI
// 015B HALT / JR 0x015B
// 0060 PUSH AF / LD A,(0xC000) / INC A / LD (0xC000),A / LDH A,(0x00) / LD (0xC001),A / POP AF / RETI
std::vector<TestCartBlock> joypad_blocks(uint8_t select) {
    // In 0xFF00 a group is selected by a 0 bit: 0x20 picks the directions, 0x10 the buttons, 0x30
    // neither. The value 0x11 written to 0xFFFF enables VBlank and joypad interrupts. The joypad
    // handler counts its runs in 0xC000 and leaves what it read from 0xFF00 in 0xC001; AF is saved
    // because it interrupts the main code.
    return {{0, 0x0100, {0x00, 0xC3, 0x50, 0x01}},
            {0, 0x0150, {0x31, 0xFE, 0xDF, 0x3E, select, 0xE0, 0x00, 0x3E, 0x11, 0xE0, 0xFF, 0xFB, 0x76, 0x18, 0xFD}},
            {0, 0x0040, {0xD9}},
            {0, 0x0060, {0xF5, 0xFA, 0x00, 0xC0, 0x3C, 0xEA, 0x00, 0xC0, 0xF0, 0x00, 0xEA, 0x01, 0xC0, 0xF1, 0xD9}}};
}

// A pressed key reads as 0 in the low four bits. Right is bit 0, so with directions selected the
// handler reads 0xC0 + 0x20 + 0x0E = 0xEE; A with buttons selected gives 0xDE. The interrupt comes
// from a line going from 1 to 0, so a held key counts once and a release with a new press counts
// twice.
TEST_F(Pair, scripted_presses_raise_the_joypad_interrupt_only_for_a_selected_group) {
    const struct {
        uint8_t select;
        const char* script;
        uint8_t interrupts;
        uint8_t last_read;  // 0xFF00 as the handler read it (0 when it never ran)
    } cases[] = {
        {0x20, "F1:R:1", 1, 0xEE},          // directions selected, Right pressed
        {0x10, "F1:R:1", 0, 0x00},          // buttons selected: no interrupt
        {0x10, "F1:A:1", 1, 0xDE},
        {0x30, "F1:A:1,F1:D:1", 0, 0x00},   // nothing selected
        {0x20, "F1:R:3", 1, 0xEE},          // held: one falling edge
        {0x20, "F1:U:1,F2:U:1", 1, 0xEB},   // adjacent entries keep the line low
        {0x20, "F1:L:1,F3:L:1", 2, 0xED},   // released in between: two edges
        {0x20, "F1:r:1", 0, 0x00},          // lower case presses nothing
        {0x20, "C90000:D:200", 1, 0xE7},    // by cycles: inside frame 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        SCOPED_TRACE(+c.select);
        TearDown();
        build(joypad_blocks(c.select));
        // Stand for the lines a host would supply, with nothing pressed. The scripted presses must
        // reach the machines without the runner leaving its own lines attached afterwards.
        uint8_t host_lines[2] = {0xFF, 0xFF};
        generated->joypad_lines = host_lines;
        interpreter->joypad_lines = host_lines;
        // Four frames are enough for the latest entry, which starts at frame 3.
        OTDifferentialOptions o = quiet(0, 4);
        o.input_script = c.script;
        std::string err;
        ASSERT_TRUE(run(&o, &err)) << err;
        EXPECT_EQ(result.frames, 4u);
        EXPECT_EQ(generated->wram[0], c.interrupts);
        EXPECT_EQ(interpreter->wram[0], c.interrupts);
        EXPECT_EQ(generated->wram[1], c.last_read);
        // The machines read their own lines only while the runner runs.
        EXPECT_EQ(generated->joypad_lines, host_lines);
        EXPECT_EQ(interpreter->joypad_lines, host_lines);
    }
}

TEST_F(Pair, a_press_at_frame_0_is_there_before_the_first_step) {
    // Power-on selects both groups in 0xFF00.
    build(joypad_blocks(0x20));
    // Clears the requests left from power-on, so bit 4, the joypad request, can only come from the
    // scripted press.
    interpreter->io[0x0F] = generated->io[0x0F] = 0xE0;
    // The single step is the NOP at 0x0100. The program has not yet written its own selection, so
    // the power-on one applies, and B, bit 1, turns 0xFF into 0xFD.
    OTDifferentialOptions o = quiet(1, 0);
    o.input_script = "F0:B:1";
    ASSERT_TRUE(run(&o));
    EXPECT_EQ(generated->io[0x0F] & 0x10, 0x10);
    EXPECT_EQ(generated->last_joypad, 0xFD);
    EXPECT_EQ(interpreter->last_joypad, 0xFD);
}

// ------------------------------------------------------------------------------------------------
// The program in differential mode

struct ProgramTest : ::testing::Test {
    TestTempDir dir;
    std::string rom;
    // A failed assert in SetUp makes googletest skip the test body, so no launch happens without a
    // cartridge.
    void SetUp() override {
        TestCart cart;
        cart.blocks = proof_blocks();
        rom = dir.write_file("cart.bin", build_test_cart(cart));
        ASSERT_FALSE(rom.empty());
    }
    // Save directory, working directory and data home all point into the temporary directory,
    // keeping the user's own files out of the test. The test's arguments go after the common ones.
    ProgramRun launch(std::vector<std::string> args) {
        ProgramLaunch l;
        l.args = {"--rom", rom, "--save-dir", dir.path};
        l.args.insert(l.args.end(), args.begin(), args.end());
        l.working_dir = dir.path;
        l.env = {"XDG_DATA_HOME=" + dir.path};
        return run_program(l);
    }
};

TEST_F(ProgramTest, differential_mode_exit_codes_and_lines) {
    // Used by the frame-limited case only and looked for after the loop; all launches of one test
    // share the directory.
    const std::string dump = dir.file("state.json");
    // Exit code 0 needs a matching run and a written dump if one was asked for. The last case
    // matches and still ends with 1, because its directory does not exist. Texts are searched in
    // stderr only, and the absent ones make sure a failed run does not also claim a match.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {{"--differential", "2000", "--differential-log", "1000"},
         0,
         {"[DIFF] Matched 1000/2000 steps at 000:", "[DIFF] Matched 2000/2000 steps at 000:",
          "[DIFF] Matched generated and interpreter execution for 2000 steps / 0 frames\n"},
         {"Mismatch"}},
        {{"--differential", "--differential-inject-mismatch", "5"},
         1,
         {"[DIFF] Injected mismatch at step 5\n[DIFF] Mismatch at step 5 before 000:0155 opcode=E0 FF FB\n"
          "[DIFF] a mismatch: "},
         {"Matched generated"}},
        // The program registers no routine for this cartridge: its very first step falls back.
        {{"--differential", "--differential-fail-on-fallback"},
         1,
         {"[DIFF] generated fallback to interpreter at 000:0100\n"},
         {"Matched"}},
        // A frame limit without a step count: no step limit, no progress with a log interval of 0.
        {{"--differential-frames", "1", "--differential", "--differential-log", "0", "--dump-state", dump},
         0,
         {" steps / 1 frames\n"},
         {"[DIFF] Matched 1", "Failed to write state snapshot"}},
        // The host's parser reads --input first; a periodic entry is its syntax only.
        {{"--differential", "100", "--input", "P0-100/50:A:10"},
         1,
         {"[DIFF] invalid input script token: P0-100/50\n"},
         {"Matched", "Invalid input script"}},
        {{"--differential", "100", "--input", "F0:A:2, C40:R:16"},
         0,
         {"[DIFF] Matched generated and interpreter execution for 100 steps / 0 frames\n"},
         {"invalid"}},
        {{"--differential", "10", "--dump-state", dir.file("missing/state.json")},
         1,
         {"[DIFF] Matched generated and interpreter execution for 10 steps / 0 frames\n",
          "Failed to write state snapshot: " + dir.file("missing/state.json") + ": No such file or directory\n"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() > 1 ? 1 : 0]);
        ProgramRun r = launch(c.args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        for (const std::string& text : c.present) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        for (const std::string& text : c.absent) EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    }
    FILE* written = std::fopen(dump.c_str(), "rb");
    EXPECT_NE(written, nullptr) << "the frame-limited run wrote its state dump";
    if (written) std::fclose(written);
}

// Makes a state with a normal headless run first, then starts a comparison from it. A file that
// does not exist must end the program before any step is compared, hence the check that no match
// is reported.
TEST_F(ProgramTest, a_comparison_state_is_loaded_into_both_machines) {
    const std::string state = dir.file("start.sav");
    ProgramRun saved = launch({"--headless", "--limit-frames", "2", "--save-state-file", state});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;

    ProgramRun loaded = launch({"--differential", "100", "--differential-state", state});
    EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_NE(loaded.err.find("[DIFF] Loaded comparison state: " + state + "\n"), std::string::npos) << loaded.err;
    EXPECT_NE(loaded.err.find("[DIFF] Matched generated and interpreter execution for 100 steps"), std::string::npos)
        << loaded.err;

    const std::string missing = dir.file("missing.sav");
    ProgramRun refused = launch({"--differential", "100", "--differential-state", missing});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("Failed to load differential state: " + missing + "\n"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("[DIFF] Matched"), std::string::npos) << refused.err;
}

// Both directions are tried, and each through the normal loader and the differential one, which
// must give the same line and exit code.
TEST_F(ProgramTest, a_state_of_the_other_model_is_refused_by_a_normal_and_a_differential_run) {
    struct Direction {
        const char* saved_on;
        const char* loaded_on;
    } directions[] = {{"mk2", "mk1"}, {"mk1", "mk2"}};
    for (const Direction& d : directions) {
        SCOPED_TRACE(std::string(d.saved_on) + " state on " + d.loaded_on);
        // Named after the model, so the second direction does not reuse the first one's file.
        const std::string state = dir.file(std::string(d.saved_on) + ".state");
        ProgramRun saved = launch({"--model", d.saved_on, "--headless", "--limit-frames", "2", "--save-state-file", state});
        ASSERT_EQ(saved.exit_code, 0) << saved.err;
        // Names the model the state is of first, then the one this run uses, and suggests the
        // option that would load it.
        const std::string line = "[OTRT] Savestate model mismatch for " + state + " (the state is of the " + d.saved_on +
                                 ", this run the " + d.loaded_on + "; start with --model " + d.saved_on + " to load it)\n";
        const std::vector<std::string> loads[] = {{"--headless", "--limit-frames", "2", "--load-state-file", state},
                                                  {"--differential", "100", "--differential-state", state}};
        for (const std::vector<std::string>& load : loads) {
            std::vector<std::string> args = {"--model", d.loaded_on};
            args.insert(args.end(), load.begin(), load.end());
            ProgramRun refused = launch(args);
            EXPECT_EQ(refused.exit_code, 1) << refused.err;
            EXPECT_NE(refused.err.find(line), std::string::npos) << refused.err;
            EXPECT_EQ(refused.err.find("Loaded"), std::string::npos) << refused.err;
            EXPECT_EQ(refused.err.find("[DIFF] Matched"), std::string::npos) << refused.err;
        }
        // The control: the same file loads on its own model, so the refusals above come from the
        // model and not from a damaged state.
        ProgramRun same = launch({"--model", d.saved_on, "--headless", "--limit-frames", "2", "--load-state-file", state});
        EXPECT_EQ(same.exit_code, 0) << same.err;
        EXPECT_NE(same.err.find("[OTRT] Loaded execution state\n"), std::string::npos) << same.err;
    }
}

}  // namespace
