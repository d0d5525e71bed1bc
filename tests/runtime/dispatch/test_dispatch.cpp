// The dispatcher: page lookups built from the registered routines, the path each address takes,
// the loop's exits and the instruction limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/interpreter.h"
#include "tests/support/test_cart.h"

namespace {

// The routines below only count their calls, so the counter that moved tells which one the
// dispatcher chose.
int g_calls_a, g_calls_b, g_calls_c, g_calls_h;

// A null successor ends the chain and gives control back to the dispatcher. Neither pc nor a stop
// flag changes, so without single_step the dispatcher would come straight back to the same
// address.
OTNext routine_a(OTContext*) { g_calls_a++; return OTNext{nullptr}; }
OTNext routine_b(OTContext*) { g_calls_b++; return OTNext{nullptr}; }
OTNext routine_c(OTContext*) { g_calls_c++; return OTNext{nullptr}; }
OTNext routine_h(OTContext*) { g_calls_h++; return OTNext{nullptr}; }

// Leaves out 0x0152 between two entries and ends on the last address before the switchable window,
// so both a gap and the edge can be looked up.
const uint16_t kHomeAt[] = {0x0150, 0x0151, 0x0153, 0x3FFF};
const uint16_t kBank1At[] = {0x4000, 0x4002, 0x7FFF};
// Shares 0x4000 with bank 1 but has 0x4001 to itself, which gives the lookups one address with two
// variants and one with a single variant.
const uint16_t kBank3At[] = {0x4000, 0x4001};
// Offsets 3, 5 and 8 of the ten bytes are missing, so 0xFF83 lies inside the routine without being
// an entry.
const uint16_t kHramAt[] = {0xFF80, 0xFF81, 0xFF82, 0xFF84, 0xFF86, 0xFF87, 0xFF89};

// Each row holds a bank, a routine, its address list and the length of that list; the length has
// to be changed together with the array above.
const OTRoutineInfo kRoutines[] = {
    {0x00, routine_a, kHomeAt, 4},
    {0x01, routine_b, kBank1At, 3},
    {0x03, routine_c, kBank3At, 2},
    {0x00, routine_h, kHramAt, 7},
};

// The OAM DMA routine cartridges copy to the start of HRAM.
const uint8_t kHramRoutine[10] = {0x3E, 0xA1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// The registered set, the instruction limit and count and the fallback tracking switch are global,
// so they are set before each test and put back after it; only the context is made anew.
struct DispatchTest : ::testing::Test {
    OTContext* ctx = nullptr;

    void SetUp() override {
        g_calls_a = g_calls_b = g_calls_c = g_calls_h = 0;
        ASSERT_TRUE(ot_dispatch_register_routines(kRoutines, 4));
        TestCart cart;
        cart.size = 0x10000;  // four banks behind an MBC1
        cart.cart_type = 0x01;
        std::vector<uint8_t> image = build_test_cart(cart);
        ctx = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        // Without this no fallback sites would be recorded, and dispatch_once could not report a
        // reason.
        otrt_dispatch_fallback_tracking_enabled = 1;
        otrt_instruction_limit = 0;
        otrt_instruction_count = 0;
    }
    void TearDown() override {
        ot_context_destroy(ctx);
        ot_dispatch_clear_routines();
        otrt_dispatch_fallback_tracking_enabled = 0;
        otrt_instruction_limit = 0;
        otrt_instruction_count = 0;
    }
    void put_hram_routine() {
        // hram[0] is address 0xFF80, so the bytes land on the entries listed in kHramAt.
        for (int i = 0; i < 10; i++) ctx->hram[i] = kHramRoutine[i];
    }
    // One dispatcher step at pc; returns the reason of the fallback it took, 0 when none.
    uint32_t dispatch_once(uint16_t pc) {
        ctx->pc = pc;
        // Makes ot_dispatch return after one pass. The test routines leave pc alone, so it would
        // otherwise keep running them.
        ctx->single_step = 1;
        // Clears what an earlier step recorded, so a reason read below can only come from this
        // one. Callers clear ctx->stopped themselves, since the dispatcher runs nothing while it
        // is set.
        ctx->fallback_site_count = 0;
        ctx->fallback_sites[0] = OTFallbackSite{};
        ot_dispatch(ctx);
        ctx->single_step = 0;
        return ctx->fallback_site_count ? ctx->fallback_sites[0].reason : 0;
    }
};

// The reasons separate two kinds of miss: 1 means no bank has code at the address, 2 means only
// other banks do. Bank 1 at 0x4001 gives 2 because bank 3 has code there; at 0x4003 nobody has,
// which gives 1.
TEST(DispatchLookup, answers_routine_or_reason_from_the_registered_set) {
    ASSERT_TRUE(ot_dispatch_register_routines(kRoutines, 4));
    struct Case {
        uint16_t pc, bank;
        OTRoutine routine;
        uint32_t reason;
        // The number of banks with code at this address whichever bank is asked for, so it can be
        // above zero on a miss.
        uint16_t variants;
    } cases[] = {
        {0x0150, 0x00, routine_a, 0, 1},
        {0x0153, 0x00, routine_a, 0, 1},
        {0x3FFF, 0x00, routine_a, 0, 1},
        {0x0152, 0x00, nullptr, 1, 0},  // inside an instruction of the routine
        {0x0150, 0x05, nullptr, 2, 1},  // home code asked for with another bank
        {0x4000, 0x01, routine_b, 0, 2},
        {0x4000, 0x03, routine_c, 0, 2},
        {0x4000, 0x02, nullptr, 2, 2},  // two banks have code there, not bank 2
        {0x4000, 0x1FF, nullptr, 2, 2},  // a bank beyond every registered one
        {0x4001, 0x01, nullptr, 2, 1},
        {0x4003, 0x01, nullptr, 1, 0},
        {0x7FFF, 0x01, routine_b, 0, 1},
        {0x0000, 0x00, nullptr, 1, 0},
        {0xFF80, 0x00, routine_h, 0, 1},
        {0xFF89, 0x00, routine_h, 0, 1},
        {0xFF83, 0x00, nullptr, 1, 0},
        {0xFF8A, 0x00, nullptr, 1, 0},  // past the ten bytes page 0xFF covers
        {0xFF40, 0x00, nullptr, 1, 0},
        {0xFFFF, 0x00, nullptr, 1, 0},
        {0xC000, 0x00, nullptr, 1, 0},
    };
    for (const Case& c : cases) {
        OTLookup found = ot_dispatch_lookup(c.pc, c.bank);
        SCOPED_TRACE(::testing::Message() << std::hex << c.bank << ":" << c.pc);
        EXPECT_EQ(found.routine, c.routine);
        EXPECT_EQ(found.reason, c.reason);
        EXPECT_EQ(found.compiled_bank_variants, c.variants);
    }
    // These tests do not use the fixture, so they have to empty the global set themselves.
    ot_dispatch_clear_routines();
}

TEST(DispatchLookup, variant_count_follows_the_routines_registered_at_an_address) {
    static OTRoutine pool[] = {routine_a, routine_b, routine_c, routine_h};
    static const uint16_t at[] = {0x5000};
    std::vector<OTRoutineInfo> set;
    // The set grows by one bank a round and is registered again as a whole, replacing the last
    // one. After round n the count is n, and bank n + 1 still misses with reason 2.
    for (uint16_t bank = 1; bank <= 24; bank++) {
        set.push_back({bank, pool[bank % 4], at, 1});
        ASSERT_TRUE(ot_dispatch_register_routines(set.data(), set.size()));
        EXPECT_EQ(ot_dispatch_lookup(0x5000, 0).compiled_bank_variants, bank);
        // Neighbouring banks get different routines, so an answer from the bank next door is
        // noticed: bank 5 takes pool[1], bank 6 pool[2].
        EXPECT_EQ(ot_dispatch_lookup(0x5000, bank).routine, pool[bank % 4]);
        EXPECT_EQ(ot_dispatch_lookup(0x5000, bank + 1).reason, 2u);
    }
    ot_dispatch_clear_routines();
    // With the set empty the same address gives reason 1, no code in any bank, instead of 2.
    EXPECT_EQ(ot_dispatch_lookup(0x5000, 1).reason, 1u);
}

TEST(DispatchLookup, bad_registration_is_refused_and_keeps_the_previous_set) {
    ASSERT_TRUE(ot_dispatch_register_routines(kRoutines, 4));
    static const uint16_t in_ram[] = {0xC000};
    static const uint16_t past_hram_routine[] = {0xFF8A};
    static const uint16_t clash[] = {0x0151};
    // Each set opens with a valid row, so a registration that took over rows as it went would
    // already have damaged the earlier set when it met the bad one. The bad rows cover an address
    // in RAM, one past the HRAM routine, a clash, two null pointers and bank 0x200, one above
    // 0x1FF.
    const OTRoutineInfo bad_sets[][2] = {
        {{0x00, routine_a, kHomeAt, 4}, {0x00, routine_b, in_ram, 1}},
        {{0x00, routine_a, kHomeAt, 4}, {0x00, routine_b, past_hram_routine, 1}},
        {{0x00, routine_a, kHomeAt, 4}, {0x00, routine_b, clash, 1}},
        {{0x00, routine_a, kHomeAt, 4}, {0x00, nullptr, clash, 1}},
        {{0x00, routine_a, kHomeAt, 4}, {0x00, routine_b, nullptr, 1}},
        {{0x00, routine_a, kHomeAt, 4}, {0x200, routine_b, clash, 1}},
    };
    for (const auto& set : bad_sets) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ot_dispatch_register_routines(set, 2));
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("[OTRT]"), std::string::npos);
        // A refusal prints exactly one line, whichever row caused it.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
        // None of the refused sets contains bank 3, so finding routine_c shows that the earlier
        // registration still answers.
        EXPECT_EQ(ot_dispatch_lookup(0x4000, 0x03).routine, routine_c);
    }
    // The same routine may list an address twice; another bank may share it.
    static const uint16_t twice[] = {0x6000, 0x6000};
    const OTRoutineInfo fine[] = {{0x02, routine_a, twice, 2}, {0x03, routine_b, twice, 2}};
    EXPECT_TRUE(ot_dispatch_register_routines(fine, 2));
    // Two banks, not four list entries: an address repeated within one routine counts once.
    EXPECT_EQ(ot_dispatch_lookup(0x6000, 0x03).compiled_bank_variants, 2);
    ot_dispatch_clear_routines();
}

// A routine that ran shows as reason 0 and one more call. Otherwise the reason depends on the
// area: 1 for home, I/O and interrupt-enable addresses without code, 3 for video, work and
// cartridge RAM, 4 for HRAM.
TEST_F(DispatchTest, each_address_takes_its_path_after_the_stub_executors_decline) {
    put_hram_routine();
    ctx->hram[0x70] = 0x47;  // 0xFFF0: LD B,A, which the RAM executor leaves to others
    struct Case {
        const char* what;
        uint16_t pc;
        uint8_t dma_active;
        uint32_t reason;
        // The counter of the routine that should run, or null where the step must end in a
        // fallback.
        int* calls;
    } cases[] = {
        {"home routine", 0x0150, 0, 0, &g_calls_a},
        {"home address without code", 0x0152, 0, 1, nullptr},
        {"banked address, bank 1 mapped", 0x4000, 0, 0, &g_calls_b},
        // 0xFF81 (the load's operand, read as AND C) is the one entry no stub executor takes.
        {"recognised HRAM routine entry", 0xFF81, 0, 0, &g_calls_h},
        {"HRAM routine, not an entry offset", 0xFF83, 0, 4, nullptr},
        {"writable HRAM", 0xFFF0, 0, 4, nullptr},
        {"I/O area", 0xFF40, 0, 1, nullptr},
        {"interrupt-enable register", 0xFFFF, 0, 1, nullptr},
        {"video RAM", 0x8000, 0, 3, nullptr},
        {"work RAM while OAM DMA runs", 0xC000, 1, 3, nullptr},
        {"cartridge RAM", 0xA000, 0, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counters run on from case to case, so the check is on the difference.
        int before = c.calls ? *c.calls : 0;
        ctx->dma.active = c.dma_active;
        // A stop left by an earlier step would make the dispatcher return at once, and the case
        // would look like one without a fallback.
        ctx->stopped = 0;
        EXPECT_EQ(dispatch_once(c.pc), c.reason);
        // Cleared at once, so the DMA state applies to this single step and not to the cases after
        // it.
        ctx->dma.active = 0;
        if (c.calls) {
            EXPECT_EQ(*c.calls, before + 1);
        }
    }
}

// Banks 1 and 3 have code at 0x4000 and bank 2 has none, so with bank 2 mapped the step falls back
// with reason 2 and records the two variants that do exist.
TEST_F(DispatchTest, a_banked_address_takes_the_routine_of_the_mapped_bank) {
    struct Case {
        uint8_t bank;
        uint32_t reason;
        uint16_t variants;
    } cases[] = {{1, 0, 0}, {2, 2, 2}, {3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bank);
        // Goes through the bus so that the bank controller does the mapping; the dispatcher has to
        // follow what is mapped now, not what was mapped at start.
        ot_write8(ctx, 0x2000, c.bank);
        ctx->stopped = 0;
        int b = g_calls_b, cc = g_calls_c;
        EXPECT_EQ(dispatch_once(0x4000), c.reason);
        if (c.reason) {
            EXPECT_EQ(ctx->fallback_sites[0].compiled_bank_variants, c.variants);
            EXPECT_EQ(ctx->fallback_sites[0].bank, c.bank);
        }
        // Adds the calls of both routines: exactly one of them runs when the bank has code, and
        // neither runs on a fallback.
        EXPECT_EQ(g_calls_b - b + g_calls_c - cc, c.reason ? 0 : 1);
    }
}

TEST_F(DispatchTest, one_changed_byte_of_the_hram_routine_sends_its_entries_to_the_interpreter) {
    for (int changed = 0; changed < 10; changed++) {
        SCOPED_TRACE(changed);
        // Restores all ten bytes first, so each round differs from the routine in just one byte.
        put_hram_routine();
        ctx->hram[changed] ^= 0x01;
        ctx->stopped = 0;
        // The entry is the same in each round, so a change at any offset, even before the entry,
        // must make the whole routine unrecognised.
        EXPECT_EQ(dispatch_once(0xFF81), 4u);
    }
    EXPECT_EQ(g_calls_h, 0);
}

// Uses the one entry that the stub executors leave to the routine, so a call of routine_h proves
// that the HRAM bytes were compared and matched.
TEST_F(DispatchTest, the_hram_routine_is_read_through_the_bus_while_oam_dma_runs) {
    put_hram_routine();
    ctx->dma.active = 1;
    ctx->single_step = 1;
    ctx->pc = 0xFF81;
    ot_dispatch(ctx);
    ctx->dma.active = 0;
    // HRAM stays visible to the CPU during OAM DMA, so the routine is still recognised.
    EXPECT_EQ(g_calls_h, 1);
}

TEST_F(DispatchTest, single_step_runs_one_stub_or_one_interpreted_instruction_per_call) {
    // INC B three times, in work RAM (the RAM executor's) and in ROM without a routine.
    for (int i = 0; i < 3; i++) ctx->wram[i] = 0x04;
    // Written into the image directly, because a bus write to this range would reach the bank
    // controller instead of the ROM.
    for (int i = 0; i < 3; i++) ctx->rom[0x0300 + i] = 0x04;
    // 0xC000 is wram[0], and 0x0300 is in no registered list, so the two starts go through
    // different executors and must behave alike.
    for (uint16_t start : {0xC000, 0x0300}) {
        SCOPED_TRACE(start);
        ctx->b = 0;
        ctx->pc = start;
        for (int i = 1; i <= 3; i++) {
            uint32_t before = ctx->cycles;
            ctx->stopped = 0;
            dispatch_once(ctx->pc);
            EXPECT_EQ(ctx->b, i);
            EXPECT_EQ(ctx->pc, start + i);
            // INC B is one byte long and takes four cycles, so each step must move pc by 1 and the
            // clock by 4, with nothing run ahead.
            EXPECT_EQ(ctx->cycles - before, 4u);
        }
    }
}

TEST_F(DispatchTest, the_instruction_after_a_halt_bug_runs_in_the_interpreter_even_where_a_routine_exists) {
    // The interpreter would raise B, while routine_a only raises its counter, so the two checks
    // after the step tell which of them ran.
    ctx->rom[0x0150] = 0x04;  // INC B, at an address with a translated routine
    ctx->b = 0;
    ctx->halt_bug = 1;
    // Running the interpreter for this instruction is not recorded as a fallback, hence 0 although
    // no routine ran.
    EXPECT_EQ(dispatch_once(0x0150), 0u);
    EXPECT_EQ(g_calls_a, 0);
    EXPECT_EQ(ctx->b, 1);
    EXPECT_EQ(ctx->pc, 0x0150);  // the fetch did not move pc, so INC B comes round again
    EXPECT_EQ(ctx->halt_bug, 0);
    // The flag was used up by the first step, so the same address now takes its routine again.
    dispatch_once(ctx->pc);
    EXPECT_EQ(g_calls_a, 1);
}

TEST_F(DispatchTest, entry_with_stopped_or_halted_runs_nothing_and_counts_nothing) {
    // Passes are counted only while a limit is set, so a count of zero proves something only with
    // one in place.
    otrt_instruction_limit = 1000;
    for (int flag = 0; flag < 2; flag++) {
        ctx->stopped = flag == 0;
        ctx->halted = flag == 1;
        ctx->pc = 0x0150;
        uint32_t cycles = ctx->cycles;
        // Called without single_step: the flag alone has to make the dispatcher return.
        ot_dispatch(ctx);
        EXPECT_EQ(g_calls_a, 0);
        EXPECT_EQ(otrt_instruction_count, 0u);
        EXPECT_EQ(ctx->cycles, cycles);
        EXPECT_EQ(ctx->pc, 0x0150);
    }
}

TEST_F(DispatchTest, each_pass_counts_toward_a_set_limit_and_none_without_one) {
    otrt_instruction_limit = 1000;
    dispatch_once(0x0150);
    EXPECT_EQ(otrt_instruction_count, 1u);
    otrt_instruction_limit = 0;
    // Starts from zero again, so that the last check shows the second pass was not counted.
    otrt_instruction_count = 0;
    ctx->stopped = 0;
    dispatch_once(0x0150);
    EXPECT_EQ(otrt_instruction_count, 0u);
}

TEST_F(DispatchTest, reaching_the_limit_exits_before_anything_runs) {
    // The block runs in a child process. The count already equals the limit, so the check has to
    // come before the first dispatch and end the process with 0; codes 3 and 4 would mean that
    // ot_dispatch returned. The pattern is anchored at both ends, which allows no other output.
    EXPECT_EXIT(
        {
            otrt_instruction_limit = 7;
            otrt_instruction_count = 7;
            ctx->pc = 0x0150;
            ot_dispatch(ctx);
            // Not reached: the dispatcher ends the process.
            exit(g_calls_a == 0 ? 3 : 4);
        },
        ::testing::ExitedWithCode(0), "^\\[LIMIT\\] Reached instruction limit 7\n$");
}

TEST_F(DispatchTest, the_loop_goes_on_until_a_routine_stops_it) {
    // routine_a returns with pc unchanged and nothing stopped: the loop dispatches it again until
    // something raises the safepoint request, here a budget that the interpreter would use up.
    static int left;
    // The routine runs five times at the same pc, and the fifth call sets stopped. The counter is
    // static because a lambda with captures could not be stored as a plain function pointer.
    left = 5;
    static const uint16_t at[] = {0x0150};
    const OTRoutineInfo set[] = {{0x00,
                                  [](OTContext* c) -> OTNext {
                                      if (--left == 0) c->stopped = 1;
                                      return OTNext{nullptr};
                                  },
                                  at, 1}};
    ASSERT_TRUE(ot_dispatch_register_routines(set, 1));
    ctx->pc = 0x0150;
    ot_dispatch(ctx);
    EXPECT_EQ(left, 0);
}

TEST_F(DispatchTest, a_routine_hands_its_successor_to_the_runner) {
    static std::vector<int> order;
    // The vector is static so that the capture-free routines can reach it, and it would keep its
    // entries if the test were repeated in one process.
    order.clear();
    // Not registered at any address, so it can run only by being handed over in OTNext.
    static OTNext (*second)(OTContext*) = [](OTContext*) -> OTNext {
        order.push_back(2);
        return OTNext{nullptr};
    };
    static const uint16_t at[] = {0x0150};
    const OTRoutineInfo set[] = {{0x00,
                                  [](OTContext*) -> OTNext {
                                      order.push_back(1);
                                      return OTNext{second};
                                  },
                                  at, 1}};
    ASSERT_TRUE(ot_dispatch_register_routines(set, 1));
    // One step covers the whole chain: the runner follows each successor until it gets a null one,
    // so both numbers appear after a single pass.
    dispatch_once(0x0150);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Compares two ways of finding the bank at an address, the dispatcher's view of the mapped page
// and the controller's own calculation, and requires them to agree for any register state that the
// writes produce.
TEST(DispatchBank, the_bank_read_off_the_mapped_page_is_the_bank_controllers_through_random_bank_writes) {
    struct Family {
        const char* what;
        uint8_t type;
        // In bytes: 0xC000 is three banks of 0x4000, so bank numbers past the end cannot be
        // wrapped with a simple bit mask, and 0x2000 does not fill even one.
        uint64_t size;
        bool multicart;
    } families[] = {
        {"no controller", 0x00, 0x8000, false},
        {"MBC1, 32 banks", 0x01, 0x80000, false},
        {"MBC1, 128 banks", 0x03, 0x200000, false},
        {"MBC1 multi-game wiring", 0x01, 0x100000, true},
        {"MBC2", 0x05, 0x40000, false},
        {"MBC3 with clock", 0x10, 0x200000, false},
        {"MBC5, 512 banks", 0x19, 0x800000, false},
        {"MBC5, three banks (not a power of two)", 0x1B, 0xC000, false},
        {"unknown controller", 0x20, 0x20000, false},
        {"image smaller than a bank", 0x00, 0x2000, false},
    };
    // Takes in the first and last address of both ROM windows and several addresses outside ROM,
    // where the two answers must match as well.
    const uint16_t addresses[] = {0x0000, 0x0150, 0x3FFF, 0x4000, 0x5A5A, 0x7FFF, 0x8000, 0xC000, 0xFF80, 0xFFFF};
    // A fixed seed repeats the same writes on each run, so a reported write count can be
    // reproduced.
    uint32_t seed = 2024;
    // Returns the state without its low eight bits, which in a generator of this kind repeat after
    // short periods. The unsigned arithmetic simply wraps.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const Family& f : families) {
        SCOPED_TRACE(f.what);
        TestCart cart;
        cart.size = f.size;
        cart.cart_type = f.type;
        // Places a second copy of the header logo at 0x4104 in bank 0x10. The check on
        // mbc1_multicart below confirms that this image, and no other in the table, is taken for a
        // multi-game cartridge.
        if (f.multicart) cart.blocks.push_back({0x10, 0x4104, std::vector<uint8_t>(test_cart_logo, test_cart_logo + 48)});
        std::vector<uint8_t> image = build_test_cart(cart);
        // Cuts the built image down for the one family smaller than a bank.
        if (f.size < 0x4000) image.resize(f.size);
        OTContext* ctx = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        EXPECT_EQ(ctx->mbc1_multicart, f.multicart ? 1 : 0);
        for (int write = 0; write < 2000; ++write) {
            // Checked ahead of each write, so the first round covers the mapping as initialisation
            // left it.
            for (uint16_t a : addresses) {
                // The first mismatch ends the test through FAIL, which names the address and the
                // number of writes made so far.
                if (otrt_code_bank(ctx, a) != ot_resolve_rom_bank(ctx, a))
                    FAIL() << "address " << std::hex << a << " after " << std::dec << write << " writes";
            }
            // Bank registers, modes and RAM enables alike, anywhere in the controller's range.
            ot_write8(ctx, (uint16_t)(next() & 0x7FFF), (uint8_t)next());
        }
        ot_context_destroy(ctx);
    }
}

}  // namespace
