// Sound output: start threshold, the ring's start, full and drop rules, the callback's volume,
// silence and underrun counting, device fallback, and a run through SDL's file-writing driver
// comparing the written stream with the samples fed.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/audio_output.h"
#include "platform/pacing.h"
#include "runtime/sound/audio_stats.h"
#include "tests/support/test_cart.h"

namespace {

TEST(AudioThreshold, latency_rounds_up_then_is_raised_to_the_device_buffer_and_capped) {
    // The threshold is rate times latency over 1000 in frames, rounded up, then kept between the
    // device buffer and 8192. At 48000 Hz, 80 ms gives 3840 frames, which a 4096-sample buffer
    // raises to 4096. The low-water mark is half the threshold, rounded down: 1787 gives 893.
    struct Case {
        uint32_t rate, latency_ms, device_buffer, threshold, low_water;
    } cases[] = {
        {44100, 80, 2048, 3528, 1764},
        {44100, 20, 2048, 2048, 1024},   // 882 frames would starve the first device buffer
        {44100, 250, 2048, 8192, 4096},  // capped
        {0, 80, 2048, 3528, 1764},       // no reported rate counts as 44100
        {44100, 1, 0, 512, 256},         // no reported buffer counts as 512
        {22050, 81, 1024, 1787, 893},    // 1786.05 rounds up
        {48000, 80, 4096, 4096, 2048},
        {44100, 0, 1, 1, 1},             // the low-water mark never reaches 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.threshold, audio_start_threshold_for(c.rate, c.latency_ms, c.device_buffer)) << c.latency_ms;
        // The same row goes through the globals as well, because the running output takes its
        // rate, buffer and latency from them rather than from arguments.
        g_audio_device_sample_rate = c.rate;
        g_audio_device_buffer_samples = c.device_buffer;
        g_audio_latency_ms = c.latency_ms;
        audio_output_apply_latency();
        EXPECT_EQ(c.threshold, g_audio_start_threshold) << c.latency_ms;
        EXPECT_EQ(c.low_water, g_audio_low_watermark) << c.latency_ms;
    }
    // These globals outlive the test, so later tests must not inherit the last row's one-sample
    // buffer and zero latency.
    g_audio_device_sample_rate = OT_AUDIO_RATE;
    g_audio_device_buffer_samples = 0;
    g_audio_latency_ms = 80;
}

// An output device on SDL's silent driver, held locked so the audio thread never consumes the
// ring behind the test's back; the test calls the callback itself where it needs one.
struct AudioDeviceTest : ::testing::Test {
    // The order matters: SDL picks its driver while the audio subsystem starts, so the variable
    // comes first, and the latency must be set before the open, which derives the threshold and
    // the reported text from it.
    void SetUp() override {
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
        audio_stats_init();
        g_speed_percent = 100;
        g_audio_latency_ms = 80;
        g_audio_volume_percent = 100;
        g_audio_muted = 0;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(open_audio_output_device(nullptr, false));
        open_line = testing::internal::GetCapturedStderr();
        // Unlike a pause, the lock holds back the audio thread even after a test feeds enough
        // frames to start playback. SDL lets the owning thread lock again, so output calls made by
        // the test still work.
        SDL_LockAudioDevice(g_audio_device);
    }
    void TearDown() override {
        // Closing a device waits for its audio thread, and that thread may itself be waiting for
        // this lock, so the unlock has to come before the shutdown. The check covers a SetUp that
        // stopped before a device was open.
        if (g_audio_device != 0) SDL_UnlockAudioDevice(g_audio_device);
        audio_output_shutdown();
        g_speed_percent = 100;
        g_audio_volume_percent = 100;
        g_audio_muted = 0;
        g_audio_target_device_name.clear();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // Runs the callback on the test's own thread and returns interleaved left and right samples,
    // two per frame and four bytes per frame. The 0x5555 filling makes a sample the callback
    // failed to write stand out from silence.
    std::vector<int16_t> pull(uint32_t frames) {
        std::vector<int16_t> out(frames * 2, 0x5555);
        sdl_audio_callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), (int)(frames * 4));
        return out;
    }
    std::string open_line;
};

TEST_F(AudioDeviceTest, opening_reports_the_device_and_leaves_it_paused_and_empty) {
    EXPECT_EQ("[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer 2048 samples, "
              "target latency 80 ms\n",
              open_line);
    EXPECT_EQ(3528u, g_audio_start_threshold);
    EXPECT_EQ(1764u, g_audio_low_watermark);
    EXPECT_EQ(0u, audio_output_ring_fill());
    EXPECT_EQ(SDL_AUDIO_PAUSED, SDL_GetAudioDeviceStatus(g_audio_device));
}

TEST_F(AudioDeviceTest, playback_starts_with_the_batch_that_reaches_the_threshold) {
    // 3551 frames are 110 full batches, or 3520 frames, plus 31 still pending. The published 3520
    // are below the threshold of 3528, so the device stays paused although more than 3528 frames
    // were fed.
    for (int i = 0; i < 3551; ++i) on_audio_sample(nullptr, 1, 1);
    EXPECT_EQ(3520u, audio_output_ring_fill()) << "frames are published in batches of 32";
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(SDL_AUDIO_PAUSED, SDL_GetAudioDeviceStatus(g_audio_device));
    // This frame completes batch 111 and brings the published count to 3552, the first multiple of
    // 32 that reaches 3528.
    on_audio_sample(nullptr, 1, 1);
    EXPECT_EQ(3552u, audio_output_ring_fill());
    EXPECT_TRUE(g_audio_started);
    EXPECT_EQ(SDL_AUDIO_PLAYING, SDL_GetAudioDeviceStatus(g_audio_device));
    EXPECT_EQ(3552u, g_audio_stats.window_queued);
    // Below the low-water mark pacing lets the guest run ahead; at the mark it waits again.
    pull(3552 - 1763);
    // 1763 frames are left, one below the mark of 1764.
    EXPECT_TRUE(audio_output_wants_refill());
    reset_audio_output_buffer(true);
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(SDL_AUDIO_PAUSED, SDL_GetAudioDeviceStatus(g_audio_device));
}

// A hand-driven clock for pacing, counting in units of a ten-millionth of a second. It makes
// waiting visible as a count and lets no real time pass.
struct CountingClock {
    uint64_t t = 1000;
    uint32_t delays = 0;
};
uint64_t counting_frequency(void*) { return 10000000; }
// Each reading moves time on by one microsecond, so a loop that polls the counter until a deadline
// still comes to an end.
uint64_t counting_counter(void* u) { return static_cast<CountingClock*>(u)->t += 10; }
// A delay jumps the clock by its full length, 10000 units per millisecond, and is counted so the
// test can tell whether pacing waited.
void counting_delay(void* u, uint32_t ms) {
    static_cast<CountingClock*>(u)->t += (uint64_t)ms * 10000;
    ++static_cast<CountingClock*>(u)->delays;
}
uint64_t counting_ticks(void* u) { return static_cast<CountingClock*>(u)->t / 10000; }

TEST_F(AudioDeviceTest, pacing_lets_the_guest_run_ahead_while_the_ring_is_low) {
    CountingClock clock;
    OTPacingClock c = {counting_frequency, counting_counter, counting_delay, counting_ticks, &clock};
    pacing_set_clock(&c);
    pacing_reset_schedule();
    for (int i = 0; i < 3552; ++i) on_audio_sample(nullptr, 1, 1);
    ASSERT_TRUE(g_audio_started);
    struct Case {
        uint32_t consumed;  // frames the device has played
        // With 3552 frames queued, playing 1788 leaves exactly 1764 and pacing still waits;
        // playing 1789 leaves 1763 and it does not. The mark itself belongs to the waiting side.
        bool waits;
    } cases[] = {{0, true}, {3552 - 1764, true}, {3552 - 1763, false}};
    for (const Case& k : cases) {
        // Each case refills from empty, so the amount left depends only on its own consumed count.
        // Refilling also starts playback again after the reset stopped it.
        reset_audio_output_buffer(true);
        for (int i = 0; i < 3552; ++i) on_audio_sample(nullptr, 1, 1);
        pull(k.consumed);
        clock.delays = 0;
        uint64_t before = pacing_next_frame_time();
        pacing_vsync(70224);
        EXPECT_EQ(k.waits, clock.delays > 0) << k.consumed;
        // A zero target means no frame has been scheduled yet, so there is nothing to advance
        // from. Otherwise the step is 167427 clock units, about 16.74 ms, and it must be the same
        // whether or not pacing waited, or the schedule would drift after a refill.
        if (before != 0) {
            EXPECT_EQ(before + 167427, pacing_next_frame_time()) << "the target advances either way";
        }
    }
    pacing_set_clock(nullptr);
    pacing_reset_schedule();
}

TEST_F(AudioDeviceTest, a_full_ring_keeps_its_frames_and_drops_the_newest) {
    // The ring can hold 16383 frames. That is 511 batches, or 16352 frames, with 31 more pending,
    // so nothing has been dropped yet.
    for (int i = 0; i < 16383; ++i) on_audio_sample(nullptr, (int16_t)i, (int16_t)-i);
    EXPECT_EQ(0u, g_audio_stats.window_dropped);
    on_audio_sample(nullptr, 7, 7);
    EXPECT_EQ(16383u, audio_output_ring_fill()) << "the pending frames are published when full";
    EXPECT_EQ(1u, g_audio_stats.window_dropped);
    EXPECT_EQ(1u, g_audio_stats.total_dropped);
    // The last accepted frame still has its own value, which shows that the refused frame with 7
    // in it did not overwrite the newest slot.
    EXPECT_EQ(16382, g_audio_ring[16382].left);
    std::vector<int16_t> out = pull(2);
    EXPECT_EQ((std::vector<int16_t>{0, 0, 1, -1}), out);
}

TEST_F(AudioDeviceTest, samples_away_from_normal_speed_are_discarded_uncounted) {
    // A speed of 0 counts as normal speed, while one percent either way stops the sound. Each of
    // the other flags is enough to stop it by itself.
    struct Case {
        int32_t speed;
        uint8_t fast_forward, max_speed, enabled;
        bool runs;
    } cases[] = {{100, 0, 0, 1, true}, {0, 0, 0, 1, true},   {101, 0, 0, 1, false},
                 {99, 0, 0, 1, false}, {100, 1, 0, 1, false}, {100, 0, 1, 1, false}, {100, 0, 0, 0, false}};
    for (const Case& c : cases) {
        reset_audio_output_buffer(false);
        audio_stats_init();
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        g_audio_output_enabled = c.enabled;
        EXPECT_EQ(c.runs, audio_output_should_run()) << c.speed;
        // Exactly one batch, so accepted frames show up in the fill count without a separate
        // publish.
        for (int i = 0; i < 32; ++i) on_audio_sample(nullptr, 1, 1);
        EXPECT_EQ(c.runs ? 32u : 0u, audio_output_ring_fill()) << c.speed;
        EXPECT_EQ(c.runs ? 32u : 0u, g_audio_stats.window_queued) << c.speed;
        EXPECT_EQ(0u, g_audio_stats.window_dropped) << c.speed;
    }
    // TearDown restores the speed but not these three flags, and leaving them changed would
    // silence the tests that follow.
    g_fast_forward_active = 0;
    g_max_speed_mode = 0;
    g_audio_output_enabled = 1;
}

TEST_F(AudioDeviceTest, callback_scales_by_volume_and_clamps) {
    // Scaling is sample times volume over 100, cut toward zero and then clamped: -3 at 50 percent
    // gives -1, and 30000 at 150 percent gives 45000, clamped to 32767. The negative limit is
    // -32768, so both signs are tried.
    struct Case {
        int32_t volume;
        uint8_t muted;
        int16_t in_left, in_right;
        int16_t out_left, out_right;
    } cases[] = {
        {100, 0, 30000, -30000, 30000, -30000}, {150, 0, 30000, -30000, 32767, -32768},
        {50, 0, -3, 3, -1, 1},                  {200, 0, 16384, -16385, 32767, -32768},
        {0, 0, 1234, -1234, 0, 0},              {100, 1, 1234, -1234, 0, 0},
        {37, 0, 100, -100, 37, -37},
    };
    for (const Case& c : cases) {
        reset_audio_output_buffer(false);
        g_audio_volume_percent = c.volume;
        g_audio_muted = c.muted;
        for (int i = 0; i < 32; ++i) on_audio_sample(nullptr, c.in_left, c.in_right);
        std::vector<int16_t> out = pull(32);
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(c.out_left, out[2 * i]) << c.volume << " muted " << (int)c.muted;
            ASSERT_EQ(c.out_right, out[2 * i + 1]) << c.volume << " muted " << (int)c.muted;
        }
        EXPECT_EQ(0u, audio_output_ring_fill()) << "silent output still consumes the ring";
        EXPECT_EQ(0u, g_audio_underruns.load());
    }
}

TEST_F(AudioDeviceTest, an_empty_ring_gives_silence_and_counts_underruns_once) {
    for (int i = 0; i < 32; ++i) on_audio_sample(nullptr, 5, 6);
    // The ring holds 32 frames and 40 are asked for. Samples 62 and 63 are the last real frame,
    // and the 8 missing frames become 16 zero samples, counted as 8 underruns and not 16.
    std::vector<int16_t> out = pull(40);
    EXPECT_EQ(5, out[62]);
    EXPECT_EQ(6, out[63]);
    for (int i = 64; i < 80; ++i) EXPECT_EQ(0, out[i]) << i;
    EXPECT_EQ(8u, g_audio_underruns.load());
    pull(100);
    EXPECT_EQ(108u, g_audio_underruns.load());
    // The second call must add nothing: the statistics take over only what the callback has
    // counted since the previous update, so 108 does not become 216.
    update_audio_stats_from_ring();
    update_audio_stats_from_ring();
    EXPECT_EQ(108u, g_audio_stats.window_underruns);
    EXPECT_EQ(108u, g_audio_stats.total_underruns);
    // A reset with true keeps the running underrun count, and one with false clears it.
    reset_audio_output_buffer(true);
    EXPECT_EQ(108u, g_audio_underruns.load());
    reset_audio_output_buffer(false);
    EXPECT_EQ(0u, g_audio_underruns.load());
}

TEST_F(AudioDeviceTest, the_stream_matches_the_samples_across_the_ring_wrap) {
    std::vector<int16_t> fed, played;
    // Twelve rounds of 3000 make 36000 frames, enough to pass the end of the ring twice. Emptying
    // it every round keeps it far from full, so no frame is dropped.
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 3000; ++i) {
            int16_t v = (int16_t)(fed.size() / 2 + 1);
            fed.push_back(v);
            fed.push_back((int16_t)-v);
            on_audio_sample(nullptr, v, (int16_t)-v);
        }
        // Only published frames can be pulled: the first round gives 2976 and leaves 24 pending
        // for the next. Asking for exactly the fill count also keeps underruns at zero.
        std::vector<int16_t> out = pull(audio_output_ring_fill());
        played.insert(played.end(), out.begin(), out.end());
    }
    // A partial batch would reach the ring only through this call. The total of 36000 is exactly
    // 1125 batches, so a changed round size may start to depend on it.
    publish_audio_write_batch();
    std::vector<int16_t> out = pull(audio_output_ring_fill());
    played.insert(played.end(), out.begin(), out.end());
    EXPECT_EQ(fed, played);
    EXPECT_EQ(0u, g_audio_underruns.load());
}

TEST_F(AudioDeviceTest, an_unknown_device_falls_back_to_the_default) {
    // Reopening closes the current device, which cannot finish while this thread holds the lock.
    SDL_UnlockAudioDevice(g_audio_device);
    g_audio_target_device_name = "No Such Output";
    testing::internal::CaptureStderr();
    reopen_audio_output_device(true);
    std::string err = testing::internal::GetCapturedStderr();
    // Only the text around SDL's own error message is compared, since that message can differ
    // between systems.
    EXPECT_EQ(0u, err.find("[SDL] Failed to open requested audio device 'No Such Output': ")) << err;
    EXPECT_NE(std::string::npos, err.find(". Falling back to default output.\n[SDL] Audio initialized: 44100 Hz"))
        << err;
    EXPECT_NE(0u, g_audio_device);
    EXPECT_EQ("System Default", g_audio_active_device_name);
    // TearDown unlocks once, so the new device has to be locked again to keep the calls paired.
    SDL_LockAudioDevice(g_audio_device);
}

// Here the real audio thread calls the callback, so the test synchronises by lock and by waiting
// instead of pulling frames itself.
TEST(AudioDisk, the_written_stream_is_the_fed_samples_between_silence) {
    TestTempDir dir;
    std::string file = dir.file("out.raw");
    SDL_setenv("SDL_AUDIODRIVER", "disk", 1);
    SDL_setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    // A short delay between buffers lets the driver write faster than real time; 2048 frames would
    // otherwise last about 46 ms.
    SDL_setenv("SDL_DISKAUDIODELAY", "5", 1);
    ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
    audio_stats_init();
    g_audio_volume_percent = 100;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(open_audio_output_device(nullptr, false));
    testing::internal::GetCapturedStderr();
    std::vector<int16_t> fed;
    // Playback starts partway through the feeding. Holding the lock keeps the callback from
    // emptying the ring in between and putting silence inside the stream.
    SDL_LockAudioDevice(g_audio_device);
    for (int i = 0; i < 8192; ++i) {
        // Neither channel is ever zero over these 8192 frames, so the first nonzero sample in the
        // file marks the start of the stream.
        int16_t left = (int16_t)(1 + i % 20000), right = (int16_t)(-1 - i);
        fed.push_back(left);
        fed.push_back(right);
        on_audio_sample(nullptr, left, right);
    }
    SDL_UnlockAudioDevice(g_audio_device);
    EXPECT_EQ(SDL_AUDIO_PLAYING, SDL_GetAudioDeviceStatus(g_audio_device));
    for (int wait = 0; wait < 500 && audio_output_ring_fill() != 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(0u, audio_output_ring_fill());
    // An empty ring only means the callback has taken the last frames. The pause gives the driver
    // time to write them, and to ask for more so that underruns occur.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    audio_output_shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> written(bytes.size() / 2);
    std::memcpy(written.data(), bytes.data(), written.size() * 2);
    size_t first = 0;
    while (first < written.size() && written[first] == 0) ++first;
    ASSERT_EQ(0u, first % 2) << "frames stay aligned";
    // This must hold before the comparison below, which would otherwise read past the end of the
    // written samples.
    ASSERT_GE(written.size(), first + fed.size());
    EXPECT_TRUE(std::equal(fed.begin(), fed.end(), written.begin() + first)) << "the fed stream, in order, unchanged";
    for (size_t i = first + fed.size(); i < written.size(); ++i) ASSERT_EQ(0, written[i]) << "silence after the end";
    EXPECT_GT(g_audio_underruns.load(), 0u) << "the empty ring was counted";
}

}  // namespace
