// The short form of the time advance (counting ticks with nothing due) against the full advance:
// the same tick sequence, with register writes, interrupts, DMA and stalls mixed in, must leave
// two machines in the same state after every tick.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/timed_ops.h"
#include "runtime/sound/audio.h"
#include "runtime/video/ppu.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"

namespace {

ContextPtr make_context(uint8_t cart_type, int model, uint8_t audio) {
    TestCart cart;
    cart.cart_type = cart_type;
    return make_test_context(cart, model, 0, audio);
}

// The first field that differs, or an empty string.
std::string first_difference(const OTContext* a, const OTContext* b, bool pictures) {
#define SAME(field) \
    if (a->field != b->field) return #field
    SAME(cycles);
    SAME(total_cycles);
    SAME(frame_cycles);
    SAME(last_sync_cycles);
    SAME(frame_lcd_off_cycles);
    SAME(total_lcd_off_cycles);
    SAME(mk2_system_cycle_remainder);
    SAME(stopped);
    SAME(ime);
    SAME(ime_pending);
    SAME(frame_done);
    SAME(deferred_cycles);
    SAME(deferred_guard);
    SAME(div_counter);
    SAME(tima_reload_state);
    SAME(audio_pending_cycles);
    SAME(audio_cycles_to_sample);
    SAME(audio_pending_div);
    SAME(audio_pending_carry);
    SAME(audio_pending_double_speed);
    SAME(rtc.last_time);
    SAME(rtc.s);
    SAME(dma.active);
    SAME(dma.pending);
    SAME(dma.progress);
    SAME(dma.cycles_remaining);
#undef SAME
    for (int i = 0; i <= OT_IO_IE; i++)
        if (a->io[i] != b->io[i]) return "register " + std::to_string(0xFF00 + i);
    if (std::memcmp(a->oam, b->oam, 0xA0) != 0) return "oam";
    if (std::memcmp(a->ppu, b->ppu, offsetof(OTPpu, framebuffer)) != 0) return "video unit";
    if (pictures && std::memcmp(a->ppu, b->ppu, sizeof(OTPpu)) != 0) return "picture";
    if ((a->apu == nullptr) != (b->apu == nullptr)) return "sound unit";
    if (a->apu && std::memcmp(a->apu, b->apu, sizeof(OTAudio)) != 0) {
        const uint8_t* x = (const uint8_t*)a->apu;
        const uint8_t* y = (const uint8_t*)b->apu;
        size_t at = 0;
        while (x[at] == y[at]) at++;
        return "sound unit at offset " + std::to_string(at) + ": " + std::to_string(x[at]) + " vs " + std::to_string(y[at]);
    }
    return "";
}

void ignore_sample(OTContext*, int16_t, int16_t) {}

struct Case {
    const char* name;
    uint8_t cart_type;
    int model;
    uint8_t audio;
    uint8_t benchmark;
    uint8_t double_speed = 0;  // from the start (the speed switch may still toggle it)
};

// Small deterministic generator, the same for both machines.
struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// A machine for the side-by-side runs: samples dropped, the clock running and a second of it
// falling inside the run.
ContextPtr make_machine(const Case& k) {
    ContextPtr c = make_context(k.cart_type, k.model, k.audio);
    if (c) {
        c->callbacks.sample_sink = ignore_sample;
        c->rtc.active = 1;
        c->rtc.last_time = 0x400000 - 3000;
        c->mk2_double_speed = k.double_speed;
    }
    return c;
}

// Tick sizes as instructions and waits use them, 0 and a whole line included.
const uint32_t kTickSizes[] = {4, 4, 4, 4, 1, 3, 8, 12, 2, 0, 16, 24, 5, 456};

// Applies the same disturbance to one machine: what a running game does between ticks.
void disturb(OTContext* c, uint32_t what, uint32_t value) {
    switch (what) {
        case 0: ot_write8(c, 0xFF07, (uint8_t)(4 | (value & 3))); break;  // timer on, any speed
        case 1: ot_write8(c, 0xFF05, (uint8_t)(0xF8 | value)); break;      // TIMA near overflow
        case 2: ot_write8(c, 0xFF07, 0); break;
        case 3: ot_write8(c, 0xFF45, (uint8_t)(value % 154)); break;       // LYC
        case 4: ot_write8(c, 0xFF41, (uint8_t)(value & 0x78)); break;      // STAT sources
        case 5: ot_write8(c, 0xFFFF, (uint8_t)(value & 0x1F)); break;      // IE
        case 6: c->ime = (uint8_t)(value & 1); break;
        case 7: c->ime_pending = 1; break;
        case 8: ot_write8(c, 0xFF0F, 0); break;
        case 9: ot_write8(c, 0xFF26, (uint8_t)(value & 0x80)); break;      // sound on or off
        case 10: ot_write8(c, 0xFF12, 0xF0); ot_write8(c, 0xFF14, 0x87); break;
        case 11: ot_write8(c, 0xFF40, (uint8_t)(value & 0xF ? 0x91 : 0x11)); break;  // LCD mostly on
        case 12: ot_write8(c, 0xFF46, 0xC0); break;                        // OAM DMA
        case 13: c->deferred_cycles = (uint16_t)(8 + (value & 0x18)); break;  // an HBlank DMA stall owed
        case 14: ot_write8(c, 0xFF04, 0); break;                           // DIV reset
        case 15: c->stopped = 0; break;
        case 16:
            // The frame loop takes the finished frame.
            c->frame_done = 0;
            c->stopped = 0;
            ppu_clear_frame_ready(c->ppu);
            break;
        case 17: c->run_budget_start = c->cycles; c->run_budget = value & 0x3FF; break;
        case 18: c->mk2_double_speed = (uint8_t)(c->config.model == 1 && (value & 1)); break;
        case 19: ot_write8(c, 0xFF02, (uint8_t)(0x81 | (value & 2))); break;  // serial transfer, either rate
        default: break;
    }
    // The runtime's own paths that change these fields directly (interrupt entry and return, the
    // HBlank DMA, a new run with a budget, the speed switch) all end the counting window.
    if (what == 6 || what == 13 || what == 17 || what == 18) otrt_tick_recheck(c);
}

// One step of a side-by-side run: now and then the same disturbance on both machines, then the
// size of the next tick.
uint32_t next_step(Random* random, OTContext* a, OTContext* b) {
    uint32_t r = random->next();
    if ((r & 0x3F) == 0) {
        uint32_t what = (r >> 6) % 20, value = r >> 12;
        disturb(a, what, value);
        disturb(b, what, value);
    }
    return kTickSizes[(r >> 20) % (sizeof(kTickSizes) / sizeof(kTickSizes[0]))];
}

TEST(TickPaths, counting_ticks_leave_the_same_state_as_the_full_time_advance) {
    const Case cases[] = {
        {"mono, no sound", 0x00, 0, 0, 0},
        {"mono with sound", 0x00, 0, 1, 0},
        {"colour with sound and a clock", 0x10, 1, 1, 0},
        {"benchmark mode", 0x00, 0, 0, 1},
        {"benchmark mode, colour with sound", 0x10, 1, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ContextPtr quick = make_machine(k), full = make_machine(k);
        ASSERT_TRUE(quick && full);
        // The video unit on every tick: this compares the two tick paths, not when the unit
        // catches up (the lazy video test does).
        quick->force_eager_video = 1;
        otrt_benchmark_fast_tick_enabled = k.benchmark;
        Random random{0x2545F491u + k.model};
        std::string difference;
        uint32_t step = 0;
        // About six frames.
        while (quick->total_cycles < 6 * 70224 && difference.empty()) {
            uint32_t n = next_step(&random, quick.get(), full.get());
            ot_tick(quick.get(), n);
            otrt_tick_full(full.get(), n);
            difference = first_difference(quick.get(), full.get(), false);
            step++;
        }
        otrt_benchmark_fast_tick_enabled = 0;
        EXPECT_EQ(difference, "") << "after tick " << step;
        EXPECT_EQ(first_difference(quick.get(), full.get(), true), "");
        EXPECT_GE(quick->total_cycles, 6u * 70224);
    }
}

// Ticks inside the counting window against the full advance on every tick, with the video unit
// left to catch up lazily on the first machine: the counters, the divider and TIMA, the clock and
// the sound unit with its open span must match after every tick (the video unit's own state is
// compared by the lazy-video test).
TEST(TickPaths, counting_window_keeps_counters_timer_clock_and_sound_spans_of_the_full_advance) {
    const Case cases[] = {
        {"mono with sound", 0x00, 0, 1, 0},
        {"colour with sound and a clock", 0x10, 1, 1, 0},
        {"colour in double speed with sound and a clock", 0x10, 1, 1, 0, 1},
        {"benchmark mode", 0x00, 0, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ContextPtr counting = make_machine(k), full = make_machine(k);
        ASSERT_TRUE(counting && full);
        otrt_benchmark_fast_tick_enabled = k.benchmark;
        Random random{0x51ED270Bu + k.model};
        std::string difference;
        uint32_t step = 0, windowed = 0;
        while (counting->total_cycles < 6 * 70224 && difference.empty()) {
            uint32_t n = next_step(&random, counting.get(), full.get());
            for (OTContext* c : {counting.get(), full.get()}) {
                // A run that used up its budget ends and puts the caller's budget back (none).
                if (c->run_budget && c->cycles - c->run_budget_start >= c->run_budget) {
                    c->run_budget = 0;
                    otrt_tick_recheck(c);
                }
            }
            if (n < counting->tick_window || ((counting->tick_settle_open & 0x80) && n < counting->tick_window_double))
                windowed++;
            ot_tick(counting.get(), n);
            otrt_tick_full(full.get(), n);
            // The counts the window settles when it closes (the LCD-off cycles), settled on a copy.
            OTContext settled = *counting;
            otrt_tick_settle(&settled);
            const OTContext* a = &settled;
            const OTContext* b = full.get();
#define SAME(field) \
    if (difference.empty() && a->field != b->field) difference = #field;
            SAME(cycles) SAME(total_cycles) SAME(frame_cycles) SAME(frame_lcd_off_cycles) SAME(total_lcd_off_cycles)
            SAME(mk2_system_cycle_remainder) SAME(ime) SAME(ime_pending) SAME(div_counter) SAME(io[0x04])
            SAME(io[0x05]) SAME(tima_reload_state) SAME(audio_pending_cycles) SAME(audio_cycles_to_sample)
            SAME(audio_pending_div) SAME(audio_pending_carry) SAME(audio_pending_double_speed) SAME(rtc.last_time)
            SAME(rtc.s) SAME(serial_active) SAME(serial_cycles_left) SAME(io[0x02])
#undef SAME
            if (difference.empty() && a->apu && std::memcmp(a->apu, b->apu, sizeof(OTAudio)) != 0) difference = "sound unit";
            step++;
        }
        otrt_benchmark_fast_tick_enabled = 0;
        EXPECT_EQ(difference, "") << "after tick " << step;
        EXPECT_GT(windowed, step / 10) << "the window seldom opened";
    }
}

// Calls, returns, jumps, stack accesses, 16-bit steps and HL accesses with increment run their time
// in one tick per access where nothing counts or prints tick calls; the pieces kept (the eager
// video path keeps them) must give the same machine. The stack and HL sometimes lie in the OAM
// page, where the pieces always stay.
TEST(TickPaths, stack_hl_and_jump_accesses_in_fewer_ticks_leave_the_same_state_as_in_their_pieces) {
    const Case cases[] = {
        {"mono with sound", 0x00, 0, 1, 0},
        {"colour with sound and a clock", 0x10, 1, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ContextPtr merged = make_machine(k), pieces = make_machine(k);
        ASSERT_TRUE(merged && pieces);
        pieces->force_eager_video = 1;
        ASSERT_TRUE(otrt_tick_calls_unobserved(merged.get()));
        ASSERT_FALSE(otrt_tick_calls_unobserved(pieces.get()));
        Random random{0x9E3779B9u + k.model};
        std::string difference;
        uint32_t step = 0;
        while (merged->total_cycles < 4 * 70224 && difference.empty()) {
            uint32_t r = random.next();
            if ((r & 0x1F) == 0) {
                uint32_t what = (r >> 6) % 19, value = r >> 12;
                for (OTContext* c : {merged.get(), pieces.get()}) {
                    disturb(c, what, value);
                    if ((value & 7) == 0) c->sp = (uint16_t)(0xFE00 + (value >> 3) % 0xA2);
                    else if ((value & 7) == 1) c->sp = 0xDFF0;
                    else if ((value & 7) == 2) c->hl = (uint16_t)(0xFE00 + (value >> 3) % 0xA2);
                    else if ((value & 7) == 3) c->hl = 0xC100;
                }
            }
            for (OTContext* c : {merged.get(), pieces.get()}) {
                switch ((r >> 8) % 12) {
                    case 0: otrt_timed_call(c, 0x4000, 0x1234); break;
                    case 1: otrt_timed_ret(c); break;
                    case 2: otrt_timed_ret_cc(c); break;
                    case 3: otrt_timed_rst(c, 0x28, 0x2345); break;
                    case 4: otrt_timed_jump(c, 0x0150, (r >> 16) & 1 ? 12 : 16); break;
                    case 5: otrt_timed_push16(c, (uint16_t)r); break;
                    case 6: c->bc = otrt_timed_pop16(c); break;
                    case 7: otrt_timed_inc16(c, &c->hl); break;
                    case 8: otrt_timed_dec16(c, &c->hl); break;
                    case 9: c->de = otrt_timed_hl_read_auto(c, 1); break;
                    case 10: otrt_timed_hl_write_auto(c, (uint8_t)(r >> 24), -1); break;
                    default: ot_tick(c, 4); break;
                }
                c->stopped = 0;
            }
            // Compared as a register read would see them: the merged machine's video unit brought
            // up to date and its window's counts settled, and both sound units handed their
            // pending cycles (a span may be open for a different stretch on each).
            otrt_video_catch_up(merged.get());
            otrt_tick_close(merged.get());
            for (OTContext* c : {merged.get(), pieces.get()}) {
                otrt_audio_sync(c);
                // Left from the closed span; the next span sets them afresh.
                c->audio_pending_div = 0;
                c->audio_pending_carry = 0;
                c->audio_pending_double_speed = 0;
            }
            difference = first_difference(merged.get(), pieces.get(), false);
            if (difference.empty() && (merged->pc != pieces->pc || merged->sp != pieces->sp || merged->bc != pieces->bc ||
                                       merged->de != pieces->de || merged->hl != pieces->hl ||
                                       std::memcmp(merged->wram, pieces->wram, 0x2000) != 0)) {
                difference = "registers or memory";
            }
            step++;
        }
        EXPECT_EQ(difference, "") << "after operation " << step;
        EXPECT_EQ(first_difference(merged.get(), pieces.get(), true), "");
    }
}

// The instruction limit counts tick calls, so under it a return keeps its six pieces.
TEST(TickPaths, under_the_instruction_limit_a_return_keeps_its_six_ticks) {
    ContextPtr c = make_context(0x00, 0, 0);
    ASSERT_TRUE(c);
    c->sp = 0xDFF0;
    otrt_instruction_limit = 1u << 30;
    otrt_instruction_count = 0;
    otrt_timed_ret(c.get());
    uint64_t counted = otrt_instruction_count;
    otrt_instruction_limit = 0;
    otrt_instruction_count = 0;
    EXPECT_EQ(counted, 6u);
}

}  // namespace
