// Run loop: interrupt dispatch, HALT, STOP and the speed switch, single steps, frames, limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/video/ppu.h"
#include "tests/support/test_cart.h"

namespace {

// Drives the run loop through a fixture whose context is rebuilt for a test program at 0x0150.
// Tests set IME, IE, IF and flags directly on the context, advance it with ot_run_cycles,
// ot_debug_step or a single call such as ot_handle_interrupts, then compare registers, flags and
// the cycle count. IE and IF are mostly set through ot_ie and ot_io, which bypass the bus. SetUp
// starts with an empty program, so a test that needs code, another model or a clean state calls
// start again. The last two tests check an exit, so they run their statement in a child process.
struct RunLoopTest : ::testing::Test {
    OTContext* ctx = nullptr;

    void SetUp() override { start({}); }
    void TearDown() override { ot_context_destroy(ctx); }

    // A fresh console running `code` from 0x0150 with interrupts off and none enabled.
    void start(const std::vector<uint8_t>& code, int model = 0, uint8_t compatibility = 0) {
        // Tests call start again after SetUp has already made a context, so the earlier one is
        // released first. The pointer is cleared before anything else can fail, which keeps
        // TearDown from destroying the same context twice.
        if (ctx) ot_context_destroy(ctx);
        ctx = nullptr;
        TestCart cart;
        // Only model 1 outside compatibility mode gets a cartridge with the color flag set. That
        // pairing is what start({}, 1) relies on to give a context for which ot_is_mk2_native
        // holds.
        cart.color_flag = model == 1 && !compatibility ? 0x80 : 0x00;
        cart.blocks = {{0, 0x0150, code}};
        std::vector<uint8_t> image = build_test_cart(cart);
        OTConfig config = *Quenmarsh_default_config();
        config.model = model;
        config.mk2_compatibility_mode = compatibility;
        ctx = ot_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        // Initialization leaves pc at 0x0100, so the entry point is moved past the header area to
        // the test code. The stack pointer lies in work RAM: one dispatch from here pushes to
        // 0xCFFD and 0xCFFC and leaves sp at 0xCFFC.
        ctx->pc = 0x0150;
        ctx->sp = 0xCFFE;
        ctx->ime = 0;
        ot_ie(ctx) = 0;
        ot_io(ctx, 0xFF0F) = 0;
    }
    // Reads a pushed return address, low byte first, through the bus as the CPU would see it.
    uint16_t word_at(uint16_t address) { return (uint16_t)(ot_read8(ctx, address) | ot_read8(ctx, address + 1) << 8); }
};

TEST_F(RunLoopTest, a_cartridge_runs_from_power_on_one_frame_per_slice) {
    // 0100 NOP / JP 0x0150
    // 0150 LD SP,0xCFFE / IE = VBlank / IF = 0 / EI / HALT / JR back to HALT
    // 0040 LD HL,0xC000 / INC (HL) / RETI: counts VBlank interrupts
    TestCart cart;
    cart.blocks = {{0, 0x0100, {0x00, 0xC3, 0x50, 0x01}},
                   {0, 0x0150, {0x31, 0xFE, 0xCF, 0x3E, 0x01, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0xFB, 0x76, 0x18, 0xFD}},
                   {0, 0x0040, {0x21, 0x00, 0xC0, 0x34, 0xD9}}};
    std::vector<uint8_t> image = build_test_cart(cart);
    ot_context_destroy(ctx);
    ctx = ot_context_create(Quenmarsh_default_config());
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
    ASSERT_EQ(ctx->pc, 0x0100);
    for (int slice = 1; slice <= 6; slice++) {
        SCOPED_TRACE(slice);
        // Clears frame_done from the slice before, and counts that slice as a completed frame. On
        // the first pass nothing has run yet, so nothing is counted: six slices give five
        // completed frames.
        ot_reset_frame(ctx);
        ctx->stopped = 0;
        // A budget of 0 sets no cycle limit, so the slice ends when the frame is done.
        uint32_t used = ot_run_cycles(ctx, 0);
        EXPECT_EQ(ctx->frame_done, 1);
        // The first slice contains the startup code and is not measured. The VBlank request
        // arrives as a frame ends and its handler runs in the next slice, so the counter is one
        // behind: after slice 2 it is 1, after slice 6 it is 5.
        if (slice > 1) {
            EXPECT_NEAR(used, 70224.0, 24.0);
            EXPECT_EQ(ctx->wram[0], slice - 1);  // the handler ran once per frame
            EXPECT_EQ(ctx->pc, 0x015C);          // back in HALT, waiting
            EXPECT_EQ(ctx->halted, 1);
        }
    }
    EXPECT_EQ(ctx->completed_frames, 5u);
}

TEST_F(RunLoopTest, interrupt_dispatch_takes_the_lowest_pending_enabled_bit) {
    // The vector is 0x0040 plus 8 for each bit position, and only the chosen request is cleared.
    // For IE 0x14 and IF 0x1C the overlap is 0x14; its lowest bit is bit 2, so pc becomes 0x0050
    // and IF keeps 0x18.
    struct Case {
        uint8_t ie, iflag;
        uint16_t vector;
        uint8_t iflag_after;
    } cases[] = {
        {0x1F, 0x01, 0x0040, 0x00}, {0x1F, 0x02, 0x0048, 0x00}, {0x1F, 0x04, 0x0050, 0x00},
        {0x1F, 0x08, 0x0058, 0x00}, {0x1F, 0x10, 0x0060, 0x00}, {0x1F, 0x1F, 0x0040, 0x1E},
        {0x1E, 0x1F, 0x0048, 0x1D}, {0x14, 0x1C, 0x0050, 0x18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "IE " << +c.ie << " IF " << +c.iflag);
        start({});
        // A pc with two different bytes shows that the return address is pushed whole and in the
        // right byte order.
        ctx->pc = 0x1234;
        ctx->ime = 1;
        // Dispatch must also end HALT, so the CPU starts out halted.
        ctx->halted = 1;
        ot_ie(ctx) = c.ie;
        ot_io(ctx, 0xFF0F) = c.iflag;
        uint32_t before = ctx->cycles;
        ot_handle_interrupts(ctx);
        EXPECT_EQ(ctx->cycles - before, 20u);
        EXPECT_EQ(ctx->pc, c.vector);
        EXPECT_EQ(ctx->sp, 0xCFFC);
        EXPECT_EQ(word_at(0xCFFC), 0x1234);
        EXPECT_EQ(ot_io(ctx, 0xFF0F) & 0x1F, c.iflag_after);
        EXPECT_EQ(ctx->ime, 0);
        EXPECT_EQ(ctx->halted, 0);
        // Dispatch sets the same stopped flag that the tick raises at a safepoint.
        EXPECT_EQ(ctx->stopped, 1);
    }
}

TEST_F(RunLoopTest, nothing_happens_without_ime_or_without_an_enabled_request) {
    // In turn: IME clear, a request that is not enabled, requests with nothing enabled, and
    // matching bits 5 to 7, which are not interrupt sources. A dispatch that forgot to mask with
    // 0x1F would fail on the last one.
    struct Case {
        uint8_t ime, ie, iflag;
    } cases[] = {{0, 0x01, 0x01}, {1, 0x02, 0x01}, {1, 0x00, 0x1F}, {1, 0xE0, 0xE0}};
    for (const Case& c : cases) {
        start({});
        ctx->ime = c.ime;
        ot_ie(ctx) = c.ie;
        ot_io(ctx, 0xFF0F) = c.iflag;
        uint32_t before = ctx->cycles;
        ot_handle_interrupts(ctx);
        EXPECT_EQ(ctx->cycles, before);
        EXPECT_EQ(ctx->pc, 0x0150);
    }
}

TEST_F(RunLoopTest, the_return_address_pushed_into_ie_or_if_decides_the_dispatch) {
    // The push writes the high byte at sp - 1 first. With sp 0x0000 that wraps to 0xFFFF, which is
    // IE. For pc 0x0434 IE becomes 0x04, so against IF 0x05 the choice moves from bit 0 to bit 2:
    // vector 0x0050, IF left at 0x01. For pc 0x1234 IE becomes 0x12, nothing matches, and pc ends
    // at 0x0000 with IF untouched.
    struct Case {
        const char* what;
        uint16_t sp, pc;
        uint8_t ie, iflag;
        uint16_t vector;
        uint8_t iflag_after;
    } cases[] = {
        // sp 0x0000: the high byte lands in IE before the choice.
        {"high byte clears the enable", 0x0000, 0x1234, 0x01, 0x01, 0x0000, 0x01},
        {"high byte keeps the enable", 0x0000, 0x0134, 0x01, 0x01, 0x0040, 0x00},
        {"high byte moves the choice", 0x0000, 0x0434, 0x05, 0x05, 0x0050, 0x01},
        // sp 0xFF10: the low byte lands in IF after IF was read for the choice.
        {"low byte into IF", 0xFF10, 0x0100, 0x01, 0x01, 0x0040, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start({});
        ctx->sp = c.sp;
        ctx->pc = c.pc;
        ctx->ime = 1;
        ot_ie(ctx) = c.ie;
        ot_io(ctx, 0xFF0F) = c.iflag;
        ot_handle_interrupts(ctx);
        EXPECT_EQ(ctx->pc, c.vector);
        EXPECT_EQ(ot_io(ctx, 0xFF0F) & 0x1F, c.iflag_after);
        // The flag is expected even when the enable vanished and pc went to 0x0000.
        EXPECT_EQ(ctx->stopped, 1);
    }
}

TEST_F(RunLoopTest, an_interrupt_is_taken_before_the_next_instruction_and_its_handler_runs) {
    // 0150 NOP / NOP; 0040 INC B / RETI
    start({0x00, 0x00});
    // The handler is patched straight into the loaded ROM image, since start places code only at
    // 0x0150.
    ctx->rom[0x40] = 0x04;
    ctx->rom[0x41] = 0xD9;
    ctx->b = 0;
    ctx->ime = 1;
    ot_ie(ctx) = 0x01;
    ot_io(ctx, 0xFF0F) = 0x01;
    ot_run_cycles(ctx, 24);  // dispatch 20, then the handler's first instruction
    EXPECT_EQ(ctx->b, 1);
    // The NOP at 0x0150 has not run: its own address is the return address. RETI has not run
    // either, so the address is still on the stack.
    EXPECT_EQ(word_at(ctx->sp), 0x0150);
}

TEST_F(RunLoopTest, halt_outcome_depends_on_ime_and_the_pending_requests) {
    // HALT fails to halt only when IME is clear and IE & IF is not zero. With IME set it halts
    // even if a request is pending, and a request that is not enabled does not count.
    struct Case {
        uint8_t ime, ie, iflag;
        uint8_t halted, halt_bug;
    } cases[] = {
        {1, 0x01, 0x01, 1, 0},  // the run loop dispatches the interrupt next
        {1, 0x00, 0x00, 1, 0},
        {0, 0x00, 0x1F, 1, 0},
        {0, 0x01, 0x00, 1, 0},
        {0, 0x04, 0x04, 0, 1},  // the HALT bug
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "IME " << +c.ime << " IE " << +c.ie << " IF " << +c.iflag);
        start({});
        ctx->ime = c.ime;
        // Starting with the flag set proves that HALT clears it in the four cases that expect 0,
        // instead of just leaving it alone.
        ctx->halt_bug = 1;
        ot_ie(ctx) = c.ie;
        ot_io(ctx, 0xFF0F) = c.iflag;
        uint32_t before = ctx->cycles;
        // The arguments are the address after HALT, which becomes pc, and the cycles to charge.
        otrt_execute_halt(ctx, 0x0151, 4);
        EXPECT_EQ(ctx->pc, 0x0151);
        EXPECT_EQ(ctx->halted, c.halted);
        EXPECT_EQ(ctx->halt_bug, c.halt_bug);
        EXPECT_EQ(ctx->cycles - before, 4u);
    }
}

TEST_F(RunLoopTest, halt_sees_ie_and_if_while_oam_dma_blocks_the_bus) {
    // Nothing is pending, but the blocked bus would read 0xFF for both registers.
    ot_write8(ctx, 0xFF46, 0xC0);
    ot_tick(ctx, 16);
    ASSERT_EQ(ctx->dma.active, 1);
    // Set past the bus, which the transfer is blocking. If HALT read 0xFF for both registers, IE &
    // IF would be non-zero with IME clear, and it would set halt_bug instead of halting.
    ot_ie(ctx) = 0x01;
    ot_io(ctx, 0xFF0F) = 0x00;
    otrt_execute_halt(ctx, 0x0151, 4);
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(ctx->halt_bug, 0);
}

TEST_F(RunLoopTest, halt_bug_runs_the_next_byte_twice) {
    // DI / IE = IF = timer / HALT / INC B / JR -2: INC B runs twice, then once per loop pass.
    start({0xF3, 0x3E, 0x04, 0xE0, 0xFF, 0xE0, 0x0F, 0x76, 0x04, 0x18, 0xFD});
    ctx->b = 0;
    // The terms are DI, LD, two LDH, HALT and INC B twice, 48 cycles in all. The first INC B
    // leaves pc at 0x0158, so the same byte is fetched again; the second moves it to 0x0159, and
    // the slice ends before the jump.
    ot_run_cycles(ctx, 4 + 8 + 12 + 12 + 4 + 4 + 4);
    EXPECT_EQ(ctx->b, 2);
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->pc, 0x0159);
}

TEST_F(RunLoopTest, a_halted_cpu_wakes_without_dispatch_when_interrupts_are_off) {
    // HALT / INC B with IME clear: the timer interrupt that becomes pending only wakes the CPU.
    start({0x76, 0x04, 0x18, 0xFE});
    ctx->b = 0;
    ot_ie(ctx) = 0x04;
    ot_io(ctx, 0xFF07) = 0x05;  // timer on, period 16
    // From 0xF0 the counter needs 16 steps to overflow, at 16 cycles each: 256 cycles, well within
    // the 1000 that run. The JR then loops on itself, so INC B runs once.
    ot_io(ctx, 0xFF05) = 0xF0;
    ot_run_cycles(ctx, 1000);
    EXPECT_EQ(ctx->b, 1);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->sp, 0xCFFE);  // nothing pushed
}

TEST_F(RunLoopTest, a_halted_mk1_cpu_never_overruns_a_small_budget) {
    // With IE at 0 nothing can wake the CPU, so the whole slice is waiting time.
    ctx->halted = 1;
    ASSERT_TRUE(ot_io(ctx, 0xFF40) & 0x80);
    for (uint32_t budget : {1u, 2u, 3u, 10u, 13u, 100u}) {
        SCOPED_TRACE(budget);
        // An executing CPU may finish its instruction past the budget, but a waiting one has no
        // instruction to finish. The wait must therefore be cut to the cycles left, even for 1, 3
        // or 13, which are not multiples of 4.
        EXPECT_EQ(ot_run_cycles(ctx, budget), budget);
        EXPECT_EQ(ctx->halted, 1);
    }
}

TEST_F(RunLoopTest, a_halted_cpu_waits_to_the_next_video_event_when_only_video_can_wake_it) {
    // VBlank wakes the CPU at line 144 whatever the step size; the wake-up must come in time
    // for the handler to run within the frame.
    start({0x76, 0x04, 0x18, 0xFE});
    ctx->b = 0;
    ctx->halted = 0;
    ot_ie(ctx) = 0x01;
    uint32_t used = ot_run_cycles(ctx, 0);  // until the frame is done
    EXPECT_EQ(ctx->frame_done, 1);
    EXPECT_LE(used, 70224u);
    ot_reset_frame(ctx);
    // The wake-up request came with the end of the frame, so INC B runs as soon as the next slice
    // begins.
    ot_run_cycles(ctx, 8);
    EXPECT_EQ(ctx->b, 1);
}

TEST_F(RunLoopTest, budget_fields_are_restored_after_a_bounded_slice) {
    start({0x18, 0xFE});
    // These values stand for a slice that is already in progress. The inner call uses the same two
    // fields for its own limit and must put them back, or the outer slice would stop at the wrong
    // point.
    ctx->run_budget = 123;
    ctx->run_budget_start = 456;
    uint32_t used = ot_run_cycles(ctx, 100);
    EXPECT_GE(used, 100u);
    // The loop is one 12-cycle jump and the budget is checked between instructions: 9 jumps make
    // 108 cycles, the first multiple of 12 at or above 100.
    EXPECT_LT(used, 112u);
    EXPECT_EQ(ctx->run_budget, 123u);
    EXPECT_EQ(ctx->run_budget_start, 456u);
}

TEST_F(RunLoopTest, a_frame_slice_ends_at_the_budget_or_the_finished_frame) {
    start({0x18, 0xFE});
    uint32_t used = ot_run_cycles(ctx, 70224);
    EXPECT_TRUE(ctx->frame_done || used >= 70224u);
    EXPECT_LT(used, 70224u + 12u);
    ot_reset_frame(ctx);
    // The largest budget cannot be used up within a frame, so here the finished frame ends the
    // slice.
    used = ot_run_cycles(ctx, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->frame_done, 1);
    EXPECT_LE(used, 70224u + 12u);
}

TEST_F(RunLoopTest, stop_on_mk2_native_with_the_switch_armed_changes_speed) {
    start({}, 1);
    ASSERT_TRUE(ot_is_mk2_native(ctx));
    // Bit 0 of this register arms the switch. STOP uses it up and bit 7 then reports the speed, so
    // 0x80 is expected under the mask 0x81. Going back to normal speed needs the switch armed
    // again.
    ot_write8(ctx, 0xFF4D, 0x01);
    uint32_t before = ctx->cycles;
    ot_stop(ctx);
    EXPECT_EQ(ctx->mk2_double_speed, 1);
    EXPECT_EQ(ot_read8(ctx, 0xFF4D) & 0x81, 0x80);
    EXPECT_EQ(ctx->stop_mode_active, 0);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->cycles, before);
    ot_write8(ctx, 0xFF4D, 0x01);
    ot_stop(ctx);
    EXPECT_EQ(ctx->mk2_double_speed, 0);
}

TEST_F(RunLoopTest, stop_without_the_switch_armed_enters_the_stop_state) {
    struct Case {
        int model;
        uint8_t compatibility;
        uint8_t key1;
    } cases[] = {{0, 0, 0x01}, {1, 0, 0x00}, {1, 1, 0x01}};  // mk1, unarmed, compatibility
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.model << "/" << +c.compatibility);
        start({}, c.model, c.compatibility);
        // The bit is set directly in the register array, so mk1 and compatibility mode really have
        // it set when STOP runs and must still ignore it.
        ot_io(ctx, 0xFF4D) |= c.key1;
        ot_stop(ctx);
        EXPECT_EQ(ctx->stop_mode_active, 1);
        EXPECT_EQ(ctx->stopped, 1);
        EXPECT_EQ(ctx->mk2_double_speed, 0);
    }
}

TEST_F(RunLoopTest, the_stop_state_ends_on_a_press_in_a_selected_group_or_an_enabled_request) {
    // STOP / INC B / JR -2
    start({0x10, 0x00, 0x04, 0x18, 0xFE});
    uint8_t lines[2] = {0x0F, 0x0F};
    // The context holds a pointer to the array, so later changes to lines act as key presses.
    // Index 0 is the direction group and index 1 the button group; a clear bit means pressed, so
    // 0x0F is no key.
    ctx->joypad_lines = lines;
    ctx->b = 0;
    // A group is selected by a clear bit: 0x20 leaves bit 4 clear for directions and sets bit 5,
    // which deselects the buttons.
    ot_write8(ctx, 0xFF00, 0x20);  // directions selected
    ot_run_cycles(ctx, 400);
    EXPECT_EQ(ctx->stop_mode_active, 1);
    EXPECT_EQ(ctx->b, 0);
    EXPECT_FALSE(ot_stop_should_resume(ctx));
    lines[1] = 0x0E;  // a button: its group is not selected
    EXPECT_FALSE(ot_stop_should_resume(ctx));
    lines[0] = 0x0B;  // up
    EXPECT_TRUE(ot_stop_should_resume(ctx));
    ot_run_cycles(ctx, 8);
    EXPECT_EQ(ctx->stop_mode_active, 0);
    EXPECT_EQ(ctx->b, 1);

    start({0x10, 0x00, 0x04});
    // Without key lines only an interrupt request can end the state. IE alone is not enough; IF
    // must hold the same bit. IME is still clear from start, so resuming does not depend on it.
    ctx->joypad_lines = nullptr;
    ot_stop(ctx);
    ot_ie(ctx) = 0x04;
    EXPECT_FALSE(ot_stop_should_resume(ctx));
    ot_io(ctx, 0xFF0F) = 0x04;
    EXPECT_TRUE(ot_stop_should_resume(ctx));
    EXPECT_FALSE(ot_stop_should_resume(nullptr));
}

TEST_F(RunLoopTest, debug_step_runs_one_instruction_or_waits_four_cycles) {
    // LD B,1 / INC B / HALT / INC B
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode);
        start({0x06, 0x01, 0x04, 0x76, 0x04});
        EXPECT_EQ(ot_debug_step(ctx, mode), 8u);
        EXPECT_EQ(ctx->pc, 0x0152);
        EXPECT_EQ(ot_debug_step(ctx, mode), 4u);
        EXPECT_EQ(ctx->b, 2);
        EXPECT_EQ(ot_debug_step(ctx, mode), 4u);
        EXPECT_EQ(ctx->halted, 1);
        EXPECT_EQ(ot_debug_step(ctx, mode), 4u);  // halted: time only
        EXPECT_EQ(ctx->pc, 0x0154);
        // HALT is cleared by hand so that only the STOP state can hold the CPU in the next step.
        ctx->stop_mode_active = 1;
        ctx->halted = 0;
        EXPECT_EQ(ot_debug_step(ctx, mode), 4u);  // STOP state: time only
        EXPECT_EQ(ctx->b, 2);
        EXPECT_EQ(ctx->single_step, 0);
    }
}

TEST_F(RunLoopTest, debug_step_dispatches_a_due_interrupt_and_runs_the_handlers_first_instruction) {
    start({0x00});
    ctx->rom[0x48] = 0x04;  // INC B
    ctx->b = 0;
    ctx->ime = 1;
    ot_ie(ctx) = 0x02;
    ot_io(ctx, 0xFF0F) = 0x02;
    // The dispatch takes 20 cycles and INC B 4. Both belong to one step, so pc is already past the
    // handler's first byte.
    EXPECT_EQ(ot_debug_step(ctx, 1), 24u);
    EXPECT_EQ(ctx->pc, 0x0049);
    EXPECT_EQ(ctx->b, 1);
}

TEST_F(RunLoopTest, ei_delays_the_interrupt_by_one_instruction) {
    // EI / NOP / NOP with an enabled request already pending: the NOP after EI runs first, and
    // the handler's first instruction (a NOP at 0x0040) follows the dispatch.
    start({0xFB, 0x00, 0x00});
    ot_ie(ctx) = 0x01;
    ot_io(ctx, 0xFF0F) = 0x01;
    // The budget of 28 is used up by the dispatch itself, yet 32 cycles are reported: the slice
    // does not end between a dispatch and the instruction after it.
    EXPECT_EQ(ot_run_cycles(ctx, 4 + 4 + 20), 4u + 4u + 20u + 4u);
    EXPECT_EQ(ctx->pc, 0x0041);
    EXPECT_EQ(word_at(ctx->sp), 0x0152);
}

TEST_F(RunLoopTest, ei_stretched_by_hblank_dma_stall_enables_interrupts_only_at_its_end) {
    // The same program, but EI's step also pays cycles the CPU owes to an HBlank transfer.
    start({0xFB, 0x00, 0x00});
    ot_ie(ctx) = 0x01;
    ot_io(ctx, 0xFF0F) = 0x01;
    ctx->deferred_cycles = 8;
    ot_run_cycles(ctx, 4 + 8 + 4 + 20);
    EXPECT_EQ(ctx->pc, 0x0041);
    // If the 8 owed cycles had switched IME on early, the interrupt would have come before the NOP
    // and the pushed address would be 0x0151.
    EXPECT_EQ(word_at(ctx->sp), 0x0152);
}

TEST_F(RunLoopTest, reset_frame_counts_only_a_frame_that_ran) {
    ot_reset_frame(ctx);
    EXPECT_EQ(ctx->completed_frames, 0u);
    // Non-zero frame_cycles is enough to count the frame, even with frame_done clear. The
    // per-frame counters set below must all return to zero.
    ctx->frame_cycles = 100;
    ctx->fallbacks = 3;
    ctx->interp_instr = 5;
    ctx->interp_cycles = 7;
    ctx->first_fallback_pc = 0x1234;
    ctx->last_fallback_bank = 2;
    ctx->frame_lcd_off_cycles = 9;
    ot_reset_frame(ctx);
    EXPECT_EQ(ctx->completed_frames, 1u);
    EXPECT_EQ(ctx->frame_cycles, 0u);
    EXPECT_EQ(ctx->fallbacks, 0u);
    EXPECT_EQ(ctx->interp_instr, 0u);
    EXPECT_EQ(ctx->interp_cycles, 0u);
    EXPECT_EQ(ctx->first_fallback_pc, 0);
    EXPECT_EQ(ctx->last_fallback_bank, 0);
    EXPECT_EQ(ctx->frame_lcd_off_cycles, 0u);
    // The other way round, frame_done alone counts too, although frame_cycles is 0.
    ctx->frame_done = 1;
    ot_reset_frame(ctx);
    EXPECT_EQ(ctx->completed_frames, 2u);
    EXPECT_EQ(ctx->frame_done, 0);
}

TEST_F(RunLoopTest, framebuffer_is_the_video_units_or_null_without_one) {
    EXPECT_NE(ot_get_framebuffer(ctx), nullptr);
    // The unit is taken out only for the check and put back, so that TearDown destroys a complete
    // context.
    OTPpu* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    EXPECT_EQ(ot_get_framebuffer(ctx), nullptr);
    ctx->ppu = ppu;
}

TEST_F(RunLoopTest, step_exits_at_the_instruction_limit) {
    // The count goes from 2 to the limit of 3 in this step, which must end the process with code
    // 0. Code 4 appears only if ot_step returns, and fails the test. The changed globals stay in
    // the child process.
    EXPECT_EXIT(
        {
            otrt_instruction_limit = 3;
            otrt_instruction_count = 2;
            ot_step(ctx);
            exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RunLoopTest, step_prints_the_limit_line_on_standard_output) {
    // Death tests match standard error only, so the child sends standard output there too.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            otrt_instruction_limit = 3;
            otrt_instruction_count = 2;
            ot_step(ctx);
            exit(4);
        },
        ::testing::ExitedWithCode(0), "Instruction limit reached \\(3\\)\n");
}

}  // namespace
