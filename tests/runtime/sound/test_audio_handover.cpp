// When the sound unit's span is handed over: at every sample, or, for a host that takes its
// samples late (otrt_audio_late_samples), only where something looks at the unit and at the end
// of each run. Two machines run the same cartridge in the same slices, one each way; after every
// run they must have produced the same samples, hold the same sound unit and the same machine, and
// write the same savestate.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/sound/audio.h"
#include "runtime/state/savestate.h"
#include "tests/support/same_machine.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"

namespace {

struct Handed {
    int16_t left, right;
    uint32_t cycle;  // the machine's cycle when the host got the sample
    bool operator==(const Handed& o) const { return left == o.left && right == o.right; }
};

OTContext* g_late_machine = nullptr;
std::vector<Handed> g_each_samples, g_late_samples;

void note_sample(OTContext* ctx, int16_t left, int16_t right) {
    (ctx == g_late_machine ? g_late_samples : g_each_samples).push_back({left, right, ctx->cycles});
}

// A colour cartridge that keeps all four channels busy: sweeps up and down, envelopes both ways,
// lengths that run out, the wave channel playing its RAM, noise in both widths. Every pass of the
// main loop stores NR52, the wave RAM byte being played and both PCM registers in work RAM and
// waits about 1300 cycles; every 8th pass clears DIV and retriggers channels 2 and 4 with other
// settings, every 16th halts until VBlank, every 64th powers the unit off and on and starts
// channels 1 and 3 again, every 128th switches speed.
std::vector<uint8_t> busy_sound_cart() {
    TestCart cart;
    cart.title = "SOUNDSPANS";
    cart.color_flag = 0x80;
    cart.blocks.push_back({0, 0x0040, {0xC3, 0x00, 0x03}});
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, {
        0xF3, 0x31, 0xFE, 0xDF,                                                  // DI ; LD SP,DFFE
        0x3E, 0x80, 0xE0, 0x26, 0x3E, 0x77, 0xE0, 0x24, 0x3E, 0xFF, 0xE0, 0x25,  // sound on, every channel both sides
        0x21, 0x30, 0xFF, 0x06, 0x10, 0x3E, 0x1F,                                // wave RAM from 1F in steps of 25:
        0x22, 0xC6, 0x25, 0x05, 0x20, 0xFA,                                      //   LD (HL+),A ; ADD 25 ; DEC B ; JR NZ
        0x3E, 0x22, 0xE0, 0x10, 0x3E, 0x90, 0xE0, 0x11, 0x3E, 0xF3, 0xE0, 0x12,  // channel 1: sweep up, length 48,
        0x3E, 0x00, 0xE0, 0x13, 0x3E, 0xC4, 0xE0, 0x14,                          //   envelope down
        0x3E, 0x40, 0xE0, 0x16, 0x3E, 0x29, 0xE0, 0x17, 0x3E, 0x80, 0xE0, 0x18,  // channel 2: length 64, envelope up
        0x3E, 0xC6, 0xE0, 0x19,
        0x3E, 0x80, 0xE0, 0x1A, 0x3E, 0x00, 0xE0, 0x1B, 0x3E, 0x20, 0xE0, 0x1C,  // channel 3: full level
        0x3E, 0x00, 0xE0, 0x1D, 0x3E, 0x87, 0xE0, 0x1E,
        0x3E, 0x00, 0xE0, 0x20, 0x3E, 0xF2, 0xE0, 0x21, 0x3E, 0x35, 0xE0, 0x22,  // channel 4: envelope down
        0x3E, 0x80, 0xE0, 0x23,
        0x3E, 0x01, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0xFB,                          // IE VBlank ; IF 0 ; EI
        // loop (0x01BD):
        0xFA, 0x00, 0xC0, 0x3C, 0xEA, 0x00, 0xC0,                                // pass count
        0xF0, 0x26, 0xEA, 0x01, 0xC0,                                            // NR52
        0xF0, 0x30, 0xEA, 0x02, 0xC0,                                            // wave RAM as channel 3 plays it
        0xF0, 0x76, 0xEA, 0x03, 0xC0, 0xF0, 0x77, 0xEA, 0x04, 0xC0,              // PCM12, PCM34
        0xFA, 0x00, 0xC0, 0xE6, 0x07, 0x20, 0x1C,                                // every 8th pass:
        0xE0, 0x04,                                                              //   DIV cleared
        0x3E, 0x29, 0xE0, 0x17, 0xFA, 0x00, 0xC0, 0xE0, 0x18, 0x3E, 0xC6, 0xE0,  //   channel 2 at another frequency
        0x19,
        0x3E, 0xF2, 0xE0, 0x21, 0xFA, 0x00, 0xC0, 0xE0, 0x22, 0x3E, 0x80, 0xE0,  //   channel 4 with another noise
        0x23,
        0xFA, 0x00, 0xC0, 0xE6, 0x3F, 0x20, 0x2F,                                // every 64th pass:
        0xAF, 0xE0, 0x26, 0x3E, 0x80, 0xE0, 0x26, 0x3E, 0x77, 0xE0, 0x24, 0x3E,  //   power off and on
        0xFF, 0xE0, 0x25,
        0x3E, 0x2B, 0xE0, 0x10, 0x3E, 0x80, 0xE0, 0x11, 0x3E, 0xF1, 0xE0, 0x12,  //   channel 1: sweep down
        0x3E, 0x40, 0xE0, 0x13, 0x3E, 0x87, 0xE0, 0x14,
        0x3E, 0x80, 0xE0, 0x1A, 0x3E, 0x40, 0xE0, 0x1C, 0x3E, 0x87, 0xE0, 0x1E,  //   channel 3 at half level
        0xFA, 0x00, 0xC0, 0xE6, 0x7F, 0x20, 0x06,                                // every 128th pass:
        0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00,                                      //   speed switch
        0xFA, 0x00, 0xC0, 0xE6, 0x0F, 0x20, 0x02,                                // every 16th pass:
        0x76, 0x00,                                                              //   HALT
        0x06, 0x50, 0x05, 0x20, 0xFD,                                            // LD B,50 ; DEC B ; JR NZ
        0xC3, 0xBD, 0x01,                                                        // JP loop
    }});
    // VBlank: count the frames.
    cart.blocks.push_back({0, 0x0300, {0xF5, 0xFA, 0x20, 0xC0, 0x3C, 0xEA, 0x20, 0xC0, 0xF1, 0xD9}});
    return build_test_cart(cart);
}

TEST(SoundHandOver, late_samples_are_the_same_samples_and_the_same_machine_after_every_run) {
    ot_dispatch_clear_routines();
    ContextPtr each = make_bare_context(1, 0, 1), late = make_bare_context(1, 0, 1);
    ASSERT_TRUE(each && late);
    std::vector<uint8_t> image = busy_sound_cart();
    for (OTContext* c : {each.get(), late.get()}) {
        ASSERT_TRUE(Quenmarsh_init(c, image.data(), image.size()));
        ASSERT_NE(c->apu, nullptr);
        c->callbacks.sample_sink = note_sample;
    }
    g_late_machine = late.get();
    g_each_samples.clear();
    g_late_samples.clear();
    std::set<uint8_t> statuses;
    int runs_in_double_speed = 0;
    bool sound = false;
    uint32_t seed = 12345;
    int frames = 0, runs = 0;
    while (frames < 20 && runs < 2000) {
        // Slices from a few hundred cycles to almost half a frame.
        seed = seed * 1103515245u + 12345u;
        uint32_t slice = 300 + (seed >> 8) % 30000;
        otrt_audio_late_samples = 1;
        ot_run_cycles(late.get(), slice);
        otrt_audio_late_samples = 0;
        ot_run_cycles(each.get(), slice);
        ++runs;
        ASSERT_EQ(g_late_samples.size(), g_each_samples.size()) << "after run " << runs;
        ASSERT_TRUE(g_late_samples == g_each_samples) << "after run " << runs;
        std::vector<uint8_t> each_state, late_state;
        ASSERT_TRUE(ot_context_save_state_buffer(each.get(), &each_state));
        ASSERT_TRUE(ot_context_save_state_buffer(late.get(), &late_state));
        ASSERT_TRUE(each_state == late_state) << "savestates differ after run " << runs;
        ASSERT_TRUE(same_machine(each.get(), late.get())) << "after run " << runs;
        runs_in_double_speed += late->mk2_double_speed;
        statuses.insert(late->wram[0x01]);
        for (size_t i = g_late_samples.size() > 4000 ? g_late_samples.size() - 4000 : 0; i < g_late_samples.size(); ++i)
            sound |= g_late_samples[i].left != 0;
        if (late->frame_done) {
            for (OTContext* c : {each.get(), late.get()}) {
                ot_reset_frame(c);
                ppu_clear_frame_ready(c->ppu);
            }
            ++frames;
        }
    }
    g_late_machine = nullptr;
    EXPECT_EQ(frames, 20);
    // The run covered what it is meant to: a good part of it in each speed, channel 1 seen playing
    // and stopped, sound.
    EXPECT_GT(runs_in_double_speed, runs / 4);
    EXPECT_LT(runs_in_double_speed, runs * 3 / 4);
    EXPECT_GE(statuses.size(), 2u);
    EXPECT_TRUE(sound);
    // The late machine handed its samples over in batches, the other one at each sample (but for
    // the waits of HALT, which hand many over at once).
    std::set<uint32_t> each_moments, late_moments;
    for (const Handed& h : g_each_samples) each_moments.insert(h.cycle);
    for (const Handed& h : g_late_samples) late_moments.insert(h.cycle);
    ASSERT_GT(g_each_samples.size(), 10000u);
    EXPECT_GT(each_moments.size(), g_each_samples.size() / 2);
    EXPECT_LT(late_moments.size(), g_late_samples.size() / 10);
}

}  // namespace
