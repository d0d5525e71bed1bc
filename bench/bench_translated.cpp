// The same guest workloads run by translated routines and by the interpreter, on the opcode
// zoo's synthetic cartridge: a checksum loop with a call per byte, and a loop of calls and jumps
// between two bodies. The ratio of the two times is the gain of translation.
//
// Recorded as instruction counts inside ot_run_cycles (callgrind, RelWithDebInfo, one iteration),
// translated vs interpreted:
//   checksum      full ticks 9.2M vs 13.9M (1.5x),    benchmark-mode ticks 5.7M vs 10.1M (1.8x)
//   body calls    full ticks 108M vs 183M (1.7x),     benchmark-mode ticks 68M vs 130M (1.9x)
// Both pay the same video unit (and, with full ticks, sound unit) for the same guest time: 27M of
// the body calls with benchmark ticks, 41M with full ticks; that shared part bounds the ratio
// (bench/README.md).
#include <benchmark/benchmark.h>

#ifdef ZOO_LISTINGS
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/dispatch/dispatch.h"
#include "tools/asm/asm.h"
#include "zoo_routines.h"

namespace {

struct Machine {
    std::vector<uint8_t> image;
    uint16_t done = 0;
    OTContext* ctx = nullptr;

    bool start() {
        std::vector<std::string> paths;
        std::stringstream in(ZOO_LISTINGS);
        for (std::string p; std::getline(in, p, ',');) paths.push_back(p);
        AsmProgram program;
        std::vector<std::string> errors;
        std::string error;
        if (!asm_assemble_files(paths, &program, &errors)) return false;
        if (!asm_build_cartridge(program, {}, AsmCartHeader(), &image, &error)) return false;
        for (const AsmSymbol& s : program.symbols)
            if (s.name == "zoo_done") done = (uint16_t)s.value;
        ctx = ot_context_create(Quenmarsh_default_config());
        return ctx && Quenmarsh_init(ctx, image.data(), image.size());
    }
    ~Machine() {
        if (ctx) ot_context_destroy(ctx);
    }
    // Calls entry with zoo_done as its return address and runs until it gets there.
    void run(uint16_t entry) {
        ctx->ime = 0;
        ctx->sp = 0xDFF0;
        ctx->wram[0x1FF0] = done & 0xFF;
        ctx->wram[0x1FF1] = done >> 8;
        ctx->pc = entry;
        while (ctx->pc != done) {
            ot_run_cycles(ctx, 0);
            ot_reset_frame(ctx);
        }
    }
};

void run_workload(benchmark::State& state, uint16_t entry, bool translated, bool fast_ticks) {
    // Benchmark mode (--benchmark) brings the video unit up to date only every 1024 cycles, so
    // the machine model costs less and the CPU side weighs more.
    otrt_benchmark_fast_tick_enabled = fast_ticks ? 1 : 0;
    Machine m;
    if (!m.start()) {
        state.SkipWithError("the zoo cartridge did not build");
        return;
    }
    if (translated) {
        zoo::Zoo_register_routines();
        ot_dispatch_match_image(m.image.data(), m.image.size());
    } else {
        ot_dispatch_clear_routines();
    }
    uint64_t cycles = 0;
    for (auto _ : state) {
        uint64_t before = m.ctx->total_cycles;
        m.run(entry);
        cycles += m.ctx->total_cycles - before;
    }
    ot_dispatch_clear_routines();
    otrt_benchmark_fast_tick_enabled = 0;
    state.counters["guest_MHz"] = benchmark::Counter((double)cycles / 1e6, benchmark::Counter::kIsRate);
}

// Argument 0: every tick runs the whole machine; 1: benchmark-mode ticks.
void BM_checksum_translated(benchmark::State& s) { run_workload(s, 0x3B00, true, s.range(0)); }
void BM_checksum_interpreted(benchmark::State& s) { run_workload(s, 0x3B00, false, s.range(0)); }
void BM_body_calls_translated(benchmark::State& s) { run_workload(s, 0x3100, true, s.range(0)); }
void BM_body_calls_interpreted(benchmark::State& s) { run_workload(s, 0x3100, false, s.range(0)); }

BENCHMARK(BM_checksum_translated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_checksum_interpreted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_body_calls_translated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_body_calls_interpreted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
#endif

BENCHMARK_MAIN();
