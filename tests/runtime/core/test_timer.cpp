// Divider and timer: arithmetic stepping against per-cycle stepping, and the edge behaviours.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/timer.h"

namespace {

// Just the parts of a console the timer touches.
struct TimerMachine {
    // Zero-initialised, so IF, TIMA and the reload state start at 0 and timer_irq() turns true
    // only if a step raises the interrupt.
    OTContext ctx{};
    uint8_t io[129]{};
    explicit TimerMachine(int model = 0) {
        // Gives the timer code and the helpers below the same register bytes, so a value set
        // through reg() is what the next tick reads.
        ctx.io = io;
        ctx.config.model = model;
    }
    // The index is the offset from 0xFF00 and is not checked, so only addresses 0xFF00 to 0xFF80
    // fit the array; 0xFF05 becomes io[5].
    uint8_t& reg(uint16_t address) { return io[address - 0xFF00]; }
    uint8_t tima() { return reg(0xFF05); }
    bool timer_irq() { return reg(0xFF0F) & 0x04; }
};

// Holds everything a tick may change, copied out by value so that two machines can be compared and
// printed as a whole. The reload state is included because two machines can agree on every
// register and still reload on different cycles.
struct TimerState {
    uint16_t div_counter;
    uint8_t div, tima, if_reg;
    int8_t reload_state;
    bool operator==(const TimerState& o) const {
        return div_counter == o.div_counter && div == o.div && tima == o.tima && if_reg == o.if_reg &&
               reload_state == o.reload_state;
    }
};

TimerState state_of(TimerMachine& m) {
    return {m.ctx.div_counter, m.reg(0xFF04), m.reg(0xFF05), m.reg(0xFF0F), m.ctx.tima_reload_state};
}

// Lets a failed comparison print readable values. The casts to int matter because a uint8_t would
// be streamed as a character.
std::ostream& operator<<(std::ostream& os, const TimerState& s) {
    return os << "div_counter=" << s.div_counter << " DIV=" << int(s.div) << " TIMA=" << int(s.tima)
              << " IF=" << int(s.if_reg) << " reload=" << int(s.reload_state);
}

// Sets the fields directly instead of going through the write functions, since a TAC write can
// itself count TIMA. The DIV register stays 0 whatever `div` is, until a tick derives it from the
// counter.
TimerMachine machine_with(uint8_t tac, uint16_t div, uint8_t tima, int8_t reload_state) {
    TimerMachine m;
    m.reg(0xFF07) = tac;
    // TMA differs from every TIMA start value used with this helper, so a reload shows up in the
    // result.
    m.reg(0xFF06) = 0x37;
    m.reg(0xFF05) = tima;
    m.ctx.div_counter = div;
    m.ctx.tima_reload_state = reload_state;
    return m;
}

}  // namespace

TEST(Timer, arithmetic_stepping_matches_per_cycle_stepping_for_every_tac) {
    // Divider starts just before, at and after the falling edges of every select, TIMA near
    // overflow, and spans from a single cycle up to several overflows.
    const uint16_t divs[] = {0x0000, 0x0001, 0x0007, 0x0008, 0x000F, 0x0010, 0x001F, 0x003F, 0x007F,
                             0x00FF, 0x01FF, 0x0200, 0x03FF, 0xABCC, 0xFFF0, 0xFFFF};
    const uint8_t timas[] = {0x00, 0x80, 0xFD, 0xFE, 0xFF};
    // Nonzero values begin a span with the reload sequence already under way, not just reached
    // through an overflow. The last two do not fit int8_t, so they need the cast inside braces;
    // they become -124 and -127.
    const int8_t reloads[] = {0, 4, 1, (int8_t)0x84, (int8_t)0x81};
    // Lengths sit one below, at and one above the four timer periods (16, 64, 256, 1024). 70000
    // exceeds 65536, so the 16-bit divider also wraps within one call.
    const uint32_t spans[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 20, 63, 64, 65, 255, 256, 257, 1023, 1024,
                              1025, 2048, 4100, 70000};
    // With the setting on, the fast machine would be stepped per cycle too and the comparison
    // would prove nothing.
    ASSERT_EQ(otrt_force_scalar_timer, 0);
    for (int tac = 0; tac < 8; tac++)
        for (uint16_t div : divs)
            for (uint8_t tima : timas)
                for (int8_t reload : reloads)
                    for (uint32_t n : spans) {
                        // TAC values 0 to 3 leave the timer disabled, so the divider is also
                        // checked alone. The upper five bits are set because the register keeps
                        // them, and they must not affect the count.
                        TimerMachine fast = machine_with((uint8_t)(0xF8 | tac), div, tima, reload);
                        TimerMachine slow = machine_with((uint8_t)(0xF8 | tac), div, tima, reload);
                        ot_timer_tick(&fast.ctx, n);
                        ot_timer_tick_scalar(&slow.ctx, n);
                        // ASSERT ends the test at the first mismatch; otherwise one error could be
                        // reported for many of the 73600 combinations.
                        ASSERT_EQ(state_of(fast), state_of(slow))
                            << "tac=" << tac << " div=" << div << " tima=" << int(tima) << " reload=" << int(reload)
                            << " n=" << n;
                    }
}

TEST(Timer, arithmetic_stepping_in_pieces_matches_one_span) {
    for (int tac = 4; tac < 8; tac++) {
        // TIMA 0xF0 overflows after 16 edges, so even the slowest rate gets there: from 0x1234
        // with period 1024 the first edge comes after 460 cycles and the sixteenth after 15820,
        // well inside 40000.
        TimerMachine whole = machine_with((uint8_t)tac, 0x1234, 0xF0, 0);
        TimerMachine pieces = machine_with((uint8_t)tac, 0x1234, 0xF0, 0);
        ot_timer_tick_scalar(&whole.ctx, 40000);
        const uint32_t sizes[] = {4, 8, 12, 20, 24, 1, 3};
        uint32_t done = 0;
        for (int i = 0; done < 40000; i++) {
            // The last piece is cut to land exactly on 40000. One round of sizes is 72 cycles, so
            // 555 rounds give 39960, then 4, 8 and 12 follow and the 20 shrinks to 16.
            uint32_t step = std::min<uint32_t>(sizes[i % 7], 40000 - done);
            ot_timer_tick(&pieces.ctx, step);
            done += step;
        }
        EXPECT_EQ(state_of(whole), state_of(pieces)) << "tac=" << tac;
    }
}

TEST(Timer, divider_register_is_the_high_byte_of_the_counter) {
    struct Case {
        uint16_t start;
        // Wider than the counter, so that a full turn of 0x10000 cycles can be given.
        uint32_t n;
        uint16_t counter;
        uint8_t div;
    };
    const Case cases[] = {
        {0x00FF, 1, 0x0100, 0x01},
        {0x00FE, 1, 0x00FF, 0x00},
        {0xFFFF, 1, 0x0000, 0x00},  // wraps
        {0xABCC, 0x34, 0xAC00, 0xAC},
        {0x0000, 0x10000, 0x0000, 0x00},
    };
    for (const Case& c : cases) {
        TimerMachine m = machine_with(0x00, c.start, 0, 0);
        ot_timer_tick(&m.ctx, c.n);
        EXPECT_EQ(m.ctx.div_counter, c.counter) << c.start << "+" << c.n;
        EXPECT_EQ(m.reg(0xFF04), c.div) << c.start << "+" << c.n;
    }
}

TEST(Timer, counts_at_the_selected_rate) {
    struct Case {
        uint8_t tac;
        uint32_t period;
    };
    const Case cases[] = {{0x04, 1024}, {0x05, 16}, {0x06, 64}, {0x07, 256}};
    for (const Case& c : cases) {
        TimerMachine m = machine_with(c.tac, 0, 0, 0);
        // Starting from 0, the selected bit first falls after one whole period. For TAC 0x05, 159
        // cycles give 9 counts and the 160th gives the tenth.
        ot_timer_tick(&m.ctx, c.period * 10 - 1);
        EXPECT_EQ(m.tima(), 9) << int(c.tac);
        ot_timer_tick(&m.ctx, 1);
        EXPECT_EQ(m.tima(), 10) << int(c.tac);
    }
    // Rate 3 is selected but the enable bit is clear. Were it running, 100000 cycles would hold
    // 390 edges, and TIMA would not end at 0.
    TimerMachine off = machine_with(0x03, 0, 0, 0);
    ot_timer_tick(&off.ctx, 100000);
    EXPECT_EQ(off.tima(), 0);
}

TEST(Timer, edge_cases) {
    using Step = std::function<void(TimerMachine&)>;
    // Each helper returns an action to run later, so ticks and register writes can be mixed in one
    // list. The argument is captured by value because the action outlives the helper call.
    auto tick = [](uint32_t n) { return Step([n](TimerMachine& m) { ot_timer_tick(&m.ctx, n); }); };
    auto tima = [](uint8_t v) { return Step([v](TimerMachine& m) { ot_timer_write_tima(&m.ctx, v); }); };
    // During the reload window TIMA follows TMA: after tick(5) a write of 0x77 shows in TIMA,
    // after tick(9) TIMA keeps 0x42.
    auto tma = [](uint8_t v) { return Step([v](TimerMachine& m) { ot_timer_write_tma(&m.ctx, v); }); };
    // Counting depends on the selected divider bit before and after the write. At 0x0008, going
    // from 0x05 (bit 3, high) to 0x04 (bit 9, low) is a falling edge and counts; at 0x0208 both
    // bits are high and nothing counts.
    auto tac = [](uint8_t v) { return Step([v](TimerMachine& m) { ot_timer_write_tac(&m.ctx, v); }); };
    // Clearing the divider is a falling edge if the selected bit was set: with TAC 0x05, 0x0008
    // takes TIMA from 0x20 to 0x21, while 0x0007 leaves it.
    auto div = []() { return Step([](TimerMachine& m) { ot_timer_write_div(&m.ctx); }); };
    struct Case {
        const char* name;
        int model;
        uint8_t tac;
        uint16_t div_counter;
        uint8_t tima;
        // Run in order, with time adding up across ticks. From divider 0x000F, cycle 1 overflows
        // TIMA, cycles 1 to 4 read 0, cycle 5 reloads and interrupts, and TIMA writes are ignored
        // until cycle 8 has passed.
        std::vector<Step> steps;
        uint8_t expect_tima;
        // Nothing clears IF between steps, so this tells whether the interrupt was raised at any
        // point in the case.
        bool expect_irq;
    };
    // TMA is 0x42 throughout. With TAC 0x05 and the divider at 0x000F, the next cycle is the
    // falling edge of divider bit 3.
    const std::vector<Case> cases = {
        {"overflow reads 0 for the edge cycle", 0, 0x05, 0x000F, 0xFF, {tick(1)}, 0x00, false},
        {"overflow still 0 three cycles later", 0, 0x05, 0x000F, 0xFF, {tick(1), tick(3)}, 0x00, false},
        {"reload and interrupt on the fourth cycle", 0, 0x05, 0x000F, 0xFF, {tick(1), tick(4)}, 0x42, true},
        {"reload in one span", 0, 0x05, 0x000F, 0xFF, {tick(5)}, 0x42, true},
        {"tima write in the delay cancels the reload", 0, 0x05, 0x000F, 0xFF, {tick(2), tima(0x10), tick(8)}, 0x10,
         false},
        {"tima write on the last delay cycle cancels", 0, 0x05, 0x000F, 0xFF, {tick(4), tima(0x10), tick(4)}, 0x10,
         false},
        {"tima write in the reload window is ignored", 0, 0x05, 0x000F, 0xFF, {tick(5), tima(0x10)}, 0x42, true},
        {"tima write at the window's end is ignored", 0, 0x05, 0x000F, 0xFF, {tick(8), tima(0x10)}, 0x42, true},
        {"tima write after the window is kept", 0, 0x05, 0x000F, 0xFF, {tick(9), tima(0x10)}, 0x10, true},
        {"tma write in the window reaches tima", 0, 0x05, 0x000F, 0xFF, {tick(5), tma(0x77)}, 0x77, true},
        {"tma write after the window leaves tima", 0, 0x05, 0x000F, 0xFF, {tick(9), tma(0x77)}, 0x42, true},
        {"div write with the selected bit set counts", 0, 0x05, 0x0008, 0x20, {div()}, 0x21, false},
        {"div write with the selected bit clear does not", 0, 0x05, 0x0007, 0x20, {div()}, 0x20, false},
        {"div write with the timer off does not", 0, 0x01, 0x0008, 0x20, {div()}, 0x20, false},
        {"div write can overflow tima", 0, 0x05, 0x0008, 0xFF, {div(), tick(4)}, 0x42, true},
        {"div write restarts the period", 0, 0x05, 0x0004, 0x20, {div(), tick(15)}, 0x20, false},
        {"tac select change from high to low bit counts", 0, 0x05, 0x0008, 0x20, {tac(0x04)}, 0x21, false},
        {"tac select change with both bits high does not", 0, 0x05, 0x0208, 0x20, {tac(0x04)}, 0x20, false},
        {"tac select change from low bit does not", 0, 0x05, 0x0200, 0x20, {tac(0x04)}, 0x20, false},
        {"timer off with the bit high counts on mk1", 0, 0x05, 0x0008, 0x20, {tac(0x01)}, 0x21, false},
        {"timer off with the bit high does not count on mk2", 1, 0x05, 0x0008, 0x20, {tac(0x01)}, 0x20, false},
        {"timer on just after the edge counts", 0, 0x00, 0x0010, 0x20, {tac(0x05)}, 0x21, false},
        {"timer on elsewhere does not", 0, 0x00, 0x0011, 0x20, {tac(0x05)}, 0x20, false},
        {"tac keeps all eight bits", 0, 0x00, 0x0000, 0x20, {tac(0xFB)}, 0x20, false},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so no pending reload or interrupt flag carries over.
        TimerMachine m(c.model);
        m.reg(0xFF07) = c.tac;
        m.reg(0xFF06) = 0x42;
        m.reg(0xFF05) = c.tima;
        m.ctx.div_counter = c.div_counter;
        for (const Step& step : c.steps) step(m);
        EXPECT_EQ(m.tima(), c.expect_tima) << c.name;
        EXPECT_EQ(m.timer_irq(), c.expect_irq) << c.name;
    }
    // The table checks only TIMA and the interrupt, so the stored TAC value is read back here.
    TimerMachine m;
    ot_timer_write_tac(&m.ctx, 0xFB);
    EXPECT_EQ(m.reg(0xFF07), 0xFB);
}

TEST(Timer, div_write_clears_the_divider) {
    TimerMachine m = machine_with(0x00, 0xABCD, 0, 0);
    ot_timer_write_div(&m.ctx);
    EXPECT_EQ(m.ctx.div_counter, 0);
    EXPECT_EQ(m.reg(0xFF04), 0);
}

TEST(Timer, forced_scalar_setting_gives_the_same_result) {
    // The span includes a reload: edges fall at cycles 13 and 29, the second overflows, and TMA
    // arrives at cycle 33.
    TimerMachine a = machine_with(0x05, 0x0003, 0xFE, 0);
    TimerMachine b = machine_with(0x05, 0x0003, 0xFE, 0);
    ot_timer_tick(&a.ctx, 1000);
    otrt_force_scalar_timer = 1;
    ot_timer_tick(&b.ctx, 1000);
    // The setting is global, and the first test requires it to be 0.
    otrt_force_scalar_timer = 0;
    EXPECT_EQ(state_of(a), state_of(b));
}

TEST(Timer, runs_in_a_whole_machine_through_the_bus_and_time_advance) {
    // A copy, so switching the sound off leaves the shared defaults alone.
    OTConfig config = *Quenmarsh_default_config();
    config.audio_enabled = 0;
    OTContext* ctx = ot_context_create(&config);
    ASSERT_NE(ctx, nullptr);
    ot_write8(ctx, 0xFF04, 0);     // divider to 0
    ot_write8(ctx, 0xFF07, 0x05);  // counts once: the enable sees the edge the divider reset made
    EXPECT_EQ(ot_read8(ctx, 0xFF05), 0x01);
    ot_write8(ctx, 0xFF06, 0x42);
    ot_write8(ctx, 0xFF05, 0xFF);
    // Cleared after the setup writes, so the flag checked below can only come from the overflow
    // that follows.
    ot_write8(ctx, 0xFF0F, 0x00);
    ot_tick(ctx, 16);  // the overflowing edge
    EXPECT_EQ(ot_read8(ctx, 0xFF05), 0x00);
    ot_tick(ctx, 4);  // reload
    EXPECT_EQ(ot_read8(ctx, 0xFF05), 0x42);
    EXPECT_EQ(ot_read8(ctx, 0xFF0F) & 0x04, 0x04);
    ot_write8(ctx, 0xFF05, 0x10);  // in the reload window: ignored
    EXPECT_EQ(ot_read8(ctx, 0xFF05), 0x42);
    ot_tick(ctx, 300);
    // Register accesses take no time here, so the divider has advanced 16 + 4 + 300 = 320 cycles
    // since its reset, and DIV reads 1.
    EXPECT_EQ(ot_read8(ctx, 0xFF04), 320 >> 8);
    ot_context_destroy(ctx);
}
