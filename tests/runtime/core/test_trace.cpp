// Entry trace, video trace (record formats, frame range, one file per process), counters, port stubs.
// The video trace reads its environment once per process, so every test that creates a context
// runs it in a forked child; the parent process itself never creates one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "runtime/core/context.h"
#include "runtime/core/trace.h"
#include "runtime/video/ppu.h"
#include "tests/support/test_cart.h"

namespace {

struct EnvVar {
    // A case changes only the variables it lists; the child inherits the rest of the parent's
    // environment.
    const char* name;
    const char* value;  // null: unset
};

// Runs body in a child process with the given environment and its standard error redirected
// to err_path; returns the body's result, or -1 when the child did not exit normally.
int run_in_child(std::initializer_list<EnvVar> env, const std::string& err_path, const std::function<int()>& body) {
    // Text still buffered here would be copied into the child by fork, and the child's own flush
    // would then print it a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // Changed in the child alone, so the parent's environment stays as it was and the next
        // case starts from the same state. The last argument of setenv makes it replace an
        // inherited value.
        for (const EnvVar& var : env) var.value ? setenv(var.name, var.value, 1) : unsetenv(var.name);
        // 100 lies outside the small codes 0 to 3 that the bodies return, so a failed redirect can
        // be told from a failed check.
        if (!std::freopen(err_path.c_str(), "w", stderr)) _exit(100);
        int result = body();
        // _exit does not flush stdio, so trace and error text still in buffers would be lost
        // without this. A plain exit would also run the exit handlers inherited from the test
        // runner.
        std::fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    // A failed fork, a failed wait and a child killed by a signal all come back as -1, so a crash
    // in the body shows up as a failed result check instead of ending the test runner.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OTContext* create_quiet_context() {
    // A copy of the defaults, so turning audio off here does not change the shared configuration
    // that other tests pass on. The result can be null and belongs to the caller, who destroys it.
    OTConfig config = *Quenmarsh_default_config();
    config.audio_enabled = 0;
    return ot_context_create(&config);
}

// Frames named in the trace's "frame=" fields.
std::set<int> traced_frames(const std::string& text) {
    // A set, since several records may name the same frame; only which frames appear matters, not
    // how often.
    std::set<int> frames;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find("frame=");
        // Skips the six characters of "frame=", and atoi stops at the first character that is not
        // a digit: "frame=5 cyc=1234" gives 5. Lines without the field add nothing.
        if (at != std::string::npos) frames.insert(std::atoi(line.c_str() + at + 6));
    }
    return frames;
}

}  // namespace

// Each case writes one record in each of ten frames and then reads back which frames reached the
// file, so the filter is checked by its effect as well as by the range in the banner.
TEST(VideoTrace, frame_range_from_the_environment) {
    struct Case {
        const char* frames;  // OTRT_PPU_TRACE_FRAMES, null when unset
        std::set<int> traced;
        // The range as the start message prints it. "0-0" is what it shows when no limit applies,
        // and those cases expect all ten frames.
        const char* banner_range;
    };
    const std::set<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Both ends are inclusive, so "3-4" keeps 3 and 4. "7-" is read as 7 to 0, which no frame
    // satisfies. "8-99" ends past the run and keeps 8, 9 and 10. "x" holds no number and acts like
    // no limit.
    const Case cases[] = {
        {nullptr, all, "0-0"},   {"", all, "0-0"},     {"5", {5}, "5-5"},       {"3-4", {3, 4}, "3-4"},
        {"7-", {}, "7-0"},       {"0-2", {1, 2}, "0-2"}, {"x", all, "0-0"},     {"8-99", {8, 9, 10}, "8-99"},
    };
    for (const Case& c : cases) {
        TestTempDir dir;
        std::string trace = dir.file("ppu.log");
        std::string err = dir.file("stderr.txt");
        int result = run_in_child({{"OTRT_PPU_TRACE", trace.c_str()}, {"OTRT_PPU_TRACE_FRAMES", c.frames}}, err, [] {
            OTContext* ctx = create_quiet_context();
            if (!ctx || !ctx->ppu_trace_file) return 1;
            for (int frame = 1; frame <= 10; frame++) {
                // Records name the frame in progress, one more than the number completed: 0
                // completed frames is traced as frame=1.
                ctx->completed_frames = (uint64_t)(frame - 1);
                otrt_log_ppu_register_write(ctx, 0xFF40, 0x00, 0x91, 0, 0);
            }
            ot_context_destroy(ctx);
            return 0;
        });
        // A null pointer must not reach the std::string constructor, so the unset case gets a name
        // of its own.
        std::string label = c.frames ? c.frames : "(unset)";
        ASSERT_EQ(result, 0) << label;
        EXPECT_EQ(traced_frames(read_text(trace)), c.traced) << label;
        EXPECT_NE(read_text(err).find("[OTRT] Tracing PPU state to " + trace + " (frames " + c.banner_range + ")\n"),
                  std::string::npos)
            << label << ": " << read_text(err);
    }
}

// A frame range does not open a trace by itself: the context comes up without a file and no start
// message is printed.
TEST(VideoTrace, no_file_without_the_variable) {
    TestTempDir dir;
    std::string err = dir.file("stderr.txt");
    int result = run_in_child({{"OTRT_PPU_TRACE", ""}, {"OTRT_PPU_TRACE_FRAMES", "5"}}, err, [] {
        OTContext* ctx = create_quiet_context();
        // Taken before the context is destroyed, because the field cannot be read afterwards.
        int rc = ctx && !ctx->ppu_trace_file ? 0 : 1;
        otrt_log_dma_start(ctx, 0xC1);  // harmless without a file
        ot_context_destroy(ctx);
        return rc;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_text(err).find("Tracing PPU"), std::string::npos);
}

// Calls the writers with mostly distinct values and compares the whole file, so a swapped
// argument, a changed number base, a missing record or an extra one all fail.
TEST(VideoTrace, record_lines) {
    TestTempDir dir;
    std::string trace = dir.file("ppu.log");
    int result = run_in_child({{"OTRT_PPU_TRACE", trace.c_str()}, {"OTRT_PPU_TRACE_FRAMES", nullptr}},
                              dir.file("stderr.txt"), [] {
        OTContext* ctx = create_quiet_context();
        if (!ctx || !ctx->ppu_trace_file) return 1;
        // A four-bank MBC1 image with bank 3 selected, so code at 0x4A20 reports bank 3.
        ctx->rom = (uint8_t*)std::calloc(0x10000, 1);
        // 0x10000 bytes are four banks of 0x4000, numbered 0 to 3, so the selected bank 3 lies
        // inside the image.
        ctx->rom_size = 0x10000;
        ctx->mbc_type = 0x01;
        // No bus write goes through the bank controller here, so its register and the resolved
        // bank number are set by hand and have to agree.
        ctx->rom_bank_lower = 3;
        ctx->rom_bank = 3;
        ctx->completed_frames = 4;
        ctx->frame_cycles = 1234;
        // Lies in the switchable window from 0x4000 to 0x7FFF, which is why records using this pc
        // report bank=3.
        ctx->pc = 0x4A20;
        // The VRAM, OAM and DMA records take no line or mode argument and read them from these
        // registers: 0x45 prints as ly=69, and the low two bits of 0x83 give mode=3.
        ot_io(ctx, 0xFF44) = 0x45;
        ot_io(ctx, 0xFF41) = 0x83;
        // The STAT-CHECK records print IF and IE from here, while STAT-REQ prints the before and
        // after values it is passed.
        ot_io(ctx, 0xFF0F) = 0xE2;
        ot_ie(ctx) = 0x1F;
        // Gives each byte its own value, from 0x10 up to 0xAF, so a snapshot that mixes up entries
        // or fields cannot match.
        for (int i = 0; i < 160; i++) ctx->oam[i] = (uint8_t)(i + 0x10);
        // These five fields reach the scanline record through the context's video unit; the
        // remaining values on that line are mostly arguments.
        ctx->ppu->visible_mode = 3;
        ctx->ppu->irq_mode = 0;
        ctx->ppu->mode3_dots = 172;
        ctx->ppu->hblank_dots = 204;
        ctx->ppu->line_object_count = 2;

        otrt_log_ppu_scanline(ctx, 0x45, 0, 0x91, 0x80, 3, 200, 7, 0, 0xE4, 0xD2, 0x1B, 12, 1);
        otrt_log_ppu_register_write(ctx, 0xFF42, 0x10, 0x11, 0x45, 3);
        otrt_log_stat_irq_check(ctx, "draw->hblank", 0x45, 0, 0x88, 0x1, 0x8, 0x8, 0, 1);
        otrt_log_stat_irq_request(ctx, "draw->hblank", 0x45, 0, 0x88, 0x8, 0xE0, 0xE2);
        // This record prints the pc it is passed, not ctx->pc. 0x0150 is below 0x4000, hence
        // bank=0 although bank 3 is selected.
        otrt_log_interrupt_service(ctx, "STAT", 0x0048, 0xE2, 0x1F, 1, 0x0150, 0xDFFE);
        otrt_log_vram_write(ctx, 0x9800, 0x2A, 0, "mode-blocked");
        otrt_log_oam_write(ctx, 0xFE03, 0x80, 1, "cpu");
        // The argument is the high byte of the source address, so 0xC1 is written as src=C100.
        otrt_log_dma_start(ctx, 0xC1);
        otrt_log_stat_irq_check(ctx, nullptr, 0, 2, 0x82, 0, 0, 0, 0, 0);
        otrt_log_oam_snapshot(ctx, "scanline-0");
        ot_context_destroy(ctx);
        return 0;
    });
    ASSERT_EQ(result, 0);
    // Line numbers, modes, scroll and window positions and counts are decimal; addresses and most
    // register bytes are upper-case hex without a prefix.
    std::string expect =
        "[PPU-LINE] frame=5 cyc=1234 ly=69 mode=0 visible_mode=3 irq_mode=0 mode3_dots=172 hblank_dots=204 sprites=2 "
        "lcdc=91 stat=80 scx=3 scy=200 wx=7 wy=0 bgp=E4 obp0=D2 obp1=1B window_line=12 window_triggered=1\n"
        "[PPU-WRITE] frame=5 cyc=1234 ly=69 mode=3 addr=FF42 old=10 new=11\n"
        "[STAT-CHECK] frame=5 cyc=1234 pc=4A20 bank=3 ly=69 mode=0 stat=88 if=E2 ie=1F reason=draw->hblank state=1 "
        "enable=8 active=8 prev=0 line=1\n"
        "[STAT-REQ] frame=5 cyc=1234 pc=4A20 bank=3 ly=69 mode=0 stat=88 reason=draw->hblank active=8 if_before=E0 "
        "if_after=E2\n"
        "[IRQ-SVC] frame=5 cyc=1234 pc=0150 bank=0 sp=DFFE vec=0048 name=STAT bit=01 if_before=E2 ie=1F\n"
        "[VRAM-WRITE] frame=5 cyc=1234 pc=4A20 bank=3 ly=69 mode=3 addr=9800 val=2A accepted=0 reason=mode-blocked\n"
        "[OAM-WRITE] frame=5 cyc=1234 pc=4A20 bank=3 ly=69 mode=3 addr=FE03 val=80 accepted=1 reason=cpu\n"
        "[DMA-START] frame=5 cyc=1234 pc=4A20 bank=3 ly=69 mode=3 src=C100\n"
        "[STAT-CHECK] frame=5 cyc=1234 pc=4A20 bank=3 ly=0 mode=2 stat=82 if=E2 ie=1F reason=- state=0 enable=0 "
        "active=0 prev=0 line=0\n"
        "[OAM-SNAPSHOT] frame=5 cyc=1234 pc=4A20 bank=3 ly=69 mode=3 reason=scanline-0\n";
    // The snapshot's heading is followed by 40 entries of four bytes each. Entry 1 starts at byte
    // 4, so it reads y=14 x=15 tile=16 flags=17.
    for (int i = 0; i < 40; i++) {
        char line[96];
        std::snprintf(line, sizeof line, "[OAM] frame=5 idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", i,
                      4 * i + 0x10, 4 * i + 0x11, 4 * i + 0x12, 4 * i + 0x13);
        expect += line;
    }
    EXPECT_EQ(read_text(trace), expect);
}

// With no video unit to ask, visible_mode and irq_mode repeat the mode argument, here 2, and the
// dot and sprite counts are zero.
TEST(VideoTrace, scanline_without_a_video_unit_repeats_the_mode) {
    TestTempDir dir;
    std::string trace = dir.file("ppu.log");
    int result = run_in_child({{"OTRT_PPU_TRACE", trace.c_str()}, {"OTRT_PPU_TRACE_FRAMES", nullptr}},
                              dir.file("stderr.txt"), [] {
        OTContext* ctx = create_quiet_context();
        if (!ctx || !ctx->ppu_trace_file) return 1;
        OTPpu* ppu = ctx->ppu;
        ctx->ppu = nullptr;
        otrt_log_ppu_scanline(ctx, 1, 2, 0x91, 0x82, 0, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0);
        // Put back before the destroy call, so that the context is torn down with the unit it was
        // created with.
        ctx->ppu = ppu;
        ot_context_destroy(ctx);
        return 0;
    });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_text(trace),
              "[PPU-LINE] frame=1 cyc=0 ly=1 mode=2 visible_mode=2 irq_mode=2 mode3_dots=0 hblank_dots=0 sprites=0 "
              "lcdc=91 stat=82 scx=0 scy=0 wx=0 wy=0 bgp=FC obp0=FF obp1=FF window_line=0 window_triggered=0\n");
}

TEST(TraceFiles, a_second_context_does_not_clobber_the_first_contexts_traces) {
    TestTempDir dir;
    std::string ppu_trace = dir.file("ppu.log");
    std::string entry_trace = dir.file("entries.log");
    std::string err = dir.file("stderr.txt");
    int result = run_in_child({{"OTRT_PPU_TRACE", ppu_trace.c_str()}, {"OTRT_PPU_TRACE_FRAMES", nullptr}}, err,
                              [&entry_trace] {
        // Has to come before the context is created, since the context takes up the entry trace
        // during creation, as the check on entry_trace_enabled shows.
        otrt_set_trace_file(entry_trace.c_str());
        OTContext* first = create_quiet_context();
        if (!first || !first->ppu_trace_file || first->entry_trace_enabled != 1) return 1;
        otrt_log_dma_start(first, 0xC1);
        otrt_log_trace(first, 1, 0x4000);
        // Puts the first records on disk before the second context exists. If creating it
        // truncated either file, they would be gone at the end; left in the buffer, they could be
        // written later and hide that.
        std::fflush(first->ppu_trace_file);
        std::fflush(first->entry_trace_file);
        OTContext* second = create_quiet_context();
        if (!second) return 2;
        if (second->ppu_trace_file || second->entry_trace_enabled) return 3;
        otrt_log_dma_start(second, 0xC2);  // no file: nothing written anywhere
        otrt_log_trace(second, 2, 0x5000);
        // The first context must still be able to write after the second one was created and
        // refused a file.
        otrt_log_dma_start(first, 0xC3);
        otrt_log_trace(first, 1, 0x4100);
        ot_context_destroy(second);
        ot_context_destroy(first);
        return 0;
    });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_text(entry_trace), "1:4000\n1:4100\n");
    std::string text = read_text(ppu_trace);
    EXPECT_NE(text.find("src=C100"), std::string::npos) << text;
    EXPECT_NE(text.find("src=C300"), std::string::npos) << text;
    EXPECT_EQ(text.find("src=C200"), std::string::npos) << text;
    // The whole error text is compared, so each start message must appear exactly once and the
    // second context must print none.
    EXPECT_EQ(read_text(err),
              "[OTRT] Tracing entry points to " + entry_trace + "\n[OTRT] Tracing PPU state to " + ppu_trace +
                  " (frames 0-0)\n");
}

// The formats differ on purpose within one line: bank 12 stays "12", while 0xFFB6 becomes
// lower-case "ffb6" and 0x0150 keeps its leading zero.
TEST(EntryTrace, one_line_per_dispatch_with_decimal_bank_and_hex_address) {
    TestTempDir dir;
    std::string entry_trace = dir.file("entries.log");
    int result = run_in_child({{"OTRT_PPU_TRACE", nullptr}}, dir.file("stderr.txt"), [&entry_trace] {
        otrt_set_trace_file(entry_trace.c_str());
        OTContext* ctx = create_quiet_context();
        if (!ctx || !ctx->entry_trace_enabled) return 1;
        otrt_log_trace(ctx, 3, 0x4A20);
        otrt_log_trace(ctx, 0, 0x0150);
        otrt_log_trace(ctx, 12, 0xFFB6);
        ctx->entry_trace_enabled = 0;  // a closed gate writes nothing
        otrt_log_trace(ctx, 5, 0x5555);
        ot_context_destroy(ctx);
        return 0;
    });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_text(entry_trace), "3:4a20\n0:0150\n12:ffb6\n");
}

// The directories in the path do not exist, so opening fails. The context must still be created,
// with the gate and the file pointer both clear, and a later log call must be accepted.
TEST(EntryTrace, unopenable_file_leaves_the_trace_off_silently) {
    TestTempDir dir;
    std::string err = dir.file("stderr.txt");
    std::string missing = dir.file("no/such/dir/entries.log");
    int result = run_in_child({{"OTRT_PPU_TRACE", nullptr}}, err, [&missing] {
        otrt_set_trace_file(missing.c_str());
        OTContext* ctx = create_quiet_context();
        int rc = ctx && !ctx->entry_trace_enabled && !ctx->entry_trace_file ? 0 : 1;
        otrt_log_trace(ctx, 1, 0x4000);
        ot_context_destroy(ctx);
        return rc;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_text(err), "");
}

TEST(Reports, performance_counter_line) {
    // A zeroed context made without ot_context_create, so this test can run in the parent process.
    OTContext ctx{};
    // Counter i holds i + 1 million million, which ties each printed value to its position and
    // does not fit in 32 bits, so a narrowed format would show.
    for (int i = 0; i < OT_PERF_COUNTER_COUNT; i++) ctx.perf_counters[i] = (uint64_t)(i + 1) * 1000000000000ull;
    // A counter at zero is still printed, as tick_commits=0, rather than left out.
    ctx.perf_counters[0] = 0;
    testing::internal::CaptureStderr();
    otrt_report_performance_counters(&ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=0 tick_cycles=2000000000000 generated_safepoints=3000000000000 "
              "direct_transitions=4000000000000 indirect_dispatches=5000000000000 generic_reads=6000000000000 "
              "specialized_reads=7000000000000 generic_writes=8000000000000 specialized_writes=9000000000000 "
              "interpreter_fallbacks=10000000000000 ppu_tick_calls=11000000000000 ppu_dots=12000000000000 "
              "ppu_draw_dots=13000000000000 ppu_rendered_pixels=14000000000000 ppu_stable_spans=15000000000000 "
              "ppu_stable_span_dots=16000000000000 audio_samples=17000000000000\n");
}

TEST(Reports, video_writers_do_nothing_without_a_trace) {
    OTContext ctx{};
    uint8_t io[129] = {};
    uint8_t oam[160] = {};
    ctx.io = io;
    ctx.oam = oam;
    testing::internal::CaptureStderr();
    // Each writer has to accept both a context with no trace file and no context at all.
    for (OTContext* c : {&ctx, (OTContext*)nullptr}) {
        otrt_log_ppu_scanline(c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        otrt_log_ppu_register_write(c, 0xFF40, 0, 0, 0, 0);
        otrt_log_oam_snapshot(c, "x");
        otrt_log_stat_irq_check(c, "x", 0, 0, 0, 0, 0, 0, 0, 0);
        otrt_log_stat_irq_request(c, "x", 0, 0, 0, 0, 0, 0);
        otrt_log_interrupt_service(c, "VBLANK", 0x40, 0, 0, 0, 0, 0);
        otrt_log_vram_write(c, 0x8000, 0, 1, "cpu");
        otrt_log_oam_write(c, 0xFE00, 0, 1, "cpu");
        otrt_log_dma_start(c, 0xC1);
        otrt_log_trace(c, 1, 0x4000);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PortStubs, answer_as_if_no_module_is_attached) {
    OTContext ctx{};
    OTPortInput input{0, 1};
    EXPECT_EQ(otrt_port_input(&ctx, &input), 6);
    EXPECT_EQ(otrt_port_input(&ctx, nullptr), 6);
    OTPortSnapshot snapshot;
    // Filled with a pattern that is not zero, so the zeros checked below must have been written by
    // the call.
    std::memset(&snapshot, 0xAB, sizeof snapshot);
    otrt_port_snapshot(&snapshot, &ctx);
    for (uint8_t byte : snapshot.bytes) EXPECT_EQ(byte, 0);
    otrt_port_detach(&ctx);
    otrt_port_detach(nullptr);
    EXPECT_EQ(ctx.port_module, nullptr);
}
