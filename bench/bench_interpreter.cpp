// A tight guest loop run by the interpreter alone: loads, ALU work, a prefixed operation, the
// stack and a taken jump per pass, on a live machine (video unit running, sound off). Reports
// guest cycles per host second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "runtime/dispatch/interpreter.h"

namespace {

const std::vector<uint8_t> kLoop = {
    0x3C,        // INC A
    0x80,        // ADD A,B
    0x7E,        // LD A,(HL)
    0xAE,        // XOR (HL)
    0xCB, 0x37,  // SWAP A
    0x05,        // DEC B
    0xC5,        // PUSH BC
    0xC1,        // POP BC
    0x23,        // INC HL
    0x2B,        // DEC HL
    0x18, 0xF3,  // JR back to the first byte
};

void interpreter_tight_loop(benchmark::State& state) {
    OTConfig config = *Quenmarsh_default_config();
    config.audio_enabled = 0;
    // A 32 KiB image without a bank controller (header type byte 0x147 = 0), the loop at 0x0200.
    std::vector<uint8_t> image(0x8000, 0x00);
    std::copy(kLoop.begin(), kLoop.end(), image.begin() + 0x0200);
    OTContext* ctx = ot_context_create(&config);
    if (!ctx || !Quenmarsh_init(ctx, image.data(), image.size())) {
        state.SkipWithError("cannot create the machine");
        return;
    }
    ctx->pc = 0x0200;
    ctx->hl = 0xC000;
    ctx->sp = 0xDFF0;

    uint64_t cycles = 0;
    for (auto _ : state) {
        // One pass of the loop is one interpreter run: the taken JR ends it.
        if (ctx->frame_done) ot_reset_frame(ctx);
        ctx->stopped = 0;
        cycles += ot_interpret(ctx);
    }
    state.counters["guest_cycles_per_second"] = benchmark::Counter((double)cycles, benchmark::Counter::kIsRate);
    state.counters["guest_cycles_per_run"] = benchmark::Counter((double)cycles / (double)state.iterations());
    ot_context_destroy(ctx);
}

BENCHMARK(interpreter_tight_loop);

}  // namespace

BENCHMARK_MAIN();
