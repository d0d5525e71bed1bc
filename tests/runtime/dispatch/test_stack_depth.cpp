// A long guest call chain between translated routines must not grow the native stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <vector>

#include "runtime/dispatch/translated.h"
#include "tests/support/test_cart.h"

namespace {

// 0200 INC DE / CALL 0x0300
// 0300 POP HL / CALL 0x0400
// 0400 POP HL / DEC BC / LD A,B / OR C / JP NZ,0x0200 / HALT
// Two guest calls per pass; the callees drop their return addresses so the guest stack stays put.
const std::vector<uint8_t> kFirst = {0x13, 0xCD, 0x00, 0x03};
const std::vector<uint8_t> kSecond = {0xE1, 0xCD, 0x00, 0x04};
const std::vector<uint8_t> kThird = {0xE1, 0x0B, 0x78, 0xB1, 0xC2, 0x00, 0x02, 0x76};
constexpr uint16_t kPasses = 50000;  // 100000 guest calls

OTNext func_0300(OTContext* ctx);
OTNext func_0400(OTContext* ctx);

OTNext func_0200(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0200: goto at_0200;
    case 0x0201: goto at_0201;
    }
at_0200:  // INC DE
    otrt_timed_inc16(ctx, &ctx->de);
    ctx->pc = 0x0201;
    OT_SAFEPOINT(ctx);
at_0201:  // CALL 0x0300
    otrt_timed_call(ctx, 0x0300, 0x0204);
    OT_SAFEPOINT(ctx);
    return ot_tail(func_0300);
}

OTNext func_0300(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0300: goto at_0300;
    case 0x0301: goto at_0301;
    }
at_0300:  // POP HL
    ctx->hl = otrt_timed_pop16(ctx);
    ctx->pc = 0x0301;
    OT_SAFEPOINT(ctx);
at_0301:  // CALL 0x0400
    otrt_timed_call(ctx, 0x0400, 0x0304);
    OT_SAFEPOINT(ctx);
    return ot_tail(func_0400);
}

OTNext func_0400(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0400: goto at_0400;
    case 0x0401: goto at_0401;
    case 0x0402: goto at_0402;
    case 0x0403: goto at_0403;
    case 0x0404: goto at_0404;
    case 0x0407: goto at_0407;
    }
at_0400:  // POP HL
    ctx->hl = otrt_timed_pop16(ctx);
    ctx->pc = 0x0401;
    OT_SAFEPOINT(ctx);
at_0401:  // DEC BC
    otrt_timed_dec16(ctx, &ctx->bc);
    ctx->pc = 0x0402;
    OT_SAFEPOINT(ctx);
at_0402:  // LD A,B
    ctx->a = ctx->b;
    otrt_step(ctx, 0x0403, 4);
    OT_SAFEPOINT(ctx);
at_0403:  // OR C
    ot_or8(ctx, ctx->c);
    otrt_step(ctx, 0x0404, 4);
    OT_SAFEPOINT(ctx);
at_0404:  // JP NZ,0x0200
    if (!ctx->f_z) {
        otrt_timed_jump(ctx, 0x0200, 16);
        OT_SAFEPOINT(ctx);
        return ot_tail(func_0200);
    }
    otrt_timed_jump(ctx, 0x0407, 12);
    OT_SAFEPOINT(ctx);
at_0407:  // HALT
    otrt_execute_halt(ctx, 0x0408, 4);
    return OT_DONE;
}

const uint16_t kFirstAt[] = {0x0200, 0x0201};
const uint16_t kSecondAt[] = {0x0300, 0x0301};
const uint16_t kThirdAt[] = {0x0400, 0x0401, 0x0402, 0x0403, 0x0404, 0x0407};
const OTRoutineInfo kRoutines[] = {
    {0x00, func_0200, kFirstAt, 2},
    {0x00, func_0300, kSecondAt, 2},
    {0x00, func_0400, kThirdAt, 6},
};

OTContext* make_chain_context() {
    TestCart cart;
    cart.blocks = {{0, 0x0200, kFirst}, {0, 0x0300, kSecond}, {0, 0x0400, kThird}};
    std::vector<uint8_t> image = build_test_cart(cart);
    OTContext* ctx = ot_context_create(Quenmarsh_default_config());
    if (!ctx || !Quenmarsh_init(ctx, image.data(), image.size())) return nullptr;
    ctx->pc = 0x0200;
    ctx->sp = 0xCFFE;
    ctx->bc = kPasses;
    ctx->de = 0;
    ctx->ime = 0;
    ot_ie(ctx) = 0;
    return ctx;
}

// The chain as nested native calls: what a naive translation would do. Used only to show that
// the stack given to the chain is far too small for one native frame per guest call.
int nested_call(OTContext* ctx, uint32_t depth) {
    volatile uint8_t frame[64];
    frame[0] = static_cast<uint8_t>(depth);
    if (depth == 2u * kPasses) return frame[0];
    otrt_timed_call(ctx, 0x0300, 0x0204);
    int result = nested_call(ctx, depth + 1);
    frame[1] = frame[0];
    return result + frame[1];
}

struct ChainRun {
    bool nested;
    int exit_code;
};

void* run_chain(void* arg) {
    ChainRun* run = static_cast<ChainRun*>(arg);
    OTContext* ctx = make_chain_context();
    if (!ctx) return nullptr;
    if (run->nested) {
        nested_call(ctx, 0);
        run->exit_code = 0;
    } else {
        if (!ot_dispatch_register_routines(kRoutines, 3)) return nullptr;
        // Only HALT ends the chain; a finished frame or budget just re-enters the dispatcher.
        while (!ctx->halted) {
            ctx->stopped = 0;
            ctx->frame_done = 0;
            ot_dispatch(ctx);
        }
        run->exit_code = (ctx->de == kPasses && ctx->bc == 0 && ctx->pc == 0x0408 && ctx->sp == 0xCFFE) ? 0 : 2;
    }
    ot_context_destroy(ctx);
    return nullptr;
}

// Runs the chain on a thread with a 256 KB stack and ends the process with its exit code.
void run_on_small_stack(bool nested) {
    ChainRun run{nested, 1};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, run_chain, &run) != 0) exit(5);
    pthread_join(thread, nullptr);
    exit(run.exit_code);
}

TEST(StackDepth, a_hundred_thousand_guest_calls_run_on_a_small_native_stack) {
    EXPECT_EXIT(run_on_small_stack(false), ::testing::ExitedWithCode(0), "");
}

TEST(StackDepth, the_same_chain_as_nested_native_calls_overflows_that_stack) {
#if defined(VESPERLINE_SANITIZE)
    // AddressSanitizer catches the overflow's fault itself and ends the process with its report.
    EXPECT_EXIT(run_on_small_stack(true), ::testing::ExitedWithCode(1), "stack-overflow");
#else
    EXPECT_EXIT(run_on_small_stack(true), ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

}  // namespace
