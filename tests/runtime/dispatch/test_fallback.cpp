// The fallback path: inventory of places, frame counters, the hotspot table with its eviction
// and order, and the "[INTERP]" report printed once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/state/savestate.h"
#include "tests/support/test_cart.h"

namespace {

struct Fallback : ::testing::Test {
    OTContext* ctx = nullptr;

    void SetUp() override {
        OTConfig config = *Quenmarsh_default_config();
        config.audio_enabled = 0;
        TestCart cart;
        // JP HL everywhere in 0x1000-0x1FFF: each fallback there is one 4-cycle instruction.
        cart.blocks.push_back({0, 0x1000, std::vector<uint8_t>(0x1000, 0xE9)});
        std::vector<uint8_t> image = build_test_cart(cart);
        ctx = ot_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        ctx->hl = 0x1000;
        otrt_dispatch_fallback_tracking_enabled = 1;
        otrt_interpreter_summary_limit = 8;
    }
    void TearDown() override {
        otrt_dispatch_fallback_tracking_enabled = 0;
        otrt_interpreter_summary_enabled = 0;
        otrt_interpreter_summary_ctx = nullptr;
        otrt_interpreter_summary_limit = 8;
        otrt_instruction_limit_callback = nullptr;
        ot_context_destroy(ctx);
    }

    void fall_back(uint16_t bank, uint16_t pc, uint32_t reason = 1, uint16_t variants = 0) {
        otrt_execute_dispatch_fallback(ctx, bank, pc, reason, variants);
    }

    std::string report() {
        otrt_interpreter_summary_ctx = ctx;
        otrt_interpreter_summary_enabled = 1;
        ::testing::internal::CaptureStderr();
        otrt_flush_interpreter_summary();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST(FallbackReasons, names_of_the_four_reasons_and_unknown) {
    EXPECT_STREQ(otrt_dispatch_fallback_reason_name(1), "address_not_compiled");
    EXPECT_STREQ(otrt_dispatch_fallback_reason_name(2), "bank_not_compiled");
    EXPECT_STREQ(otrt_dispatch_fallback_reason_name(3), "page_not_compiled");
    EXPECT_STREQ(otrt_dispatch_fallback_reason_name(4), "writable_hram");
    EXPECT_STREQ(otrt_dispatch_fallback_reason_name(0), "unknown");
    EXPECT_STREQ(otrt_dispatch_fallback_reason_name(5), "unknown");
}

TEST_F(Fallback, same_place_with_two_reasons_makes_two_entries) {
    fall_back(0, 0x1000, 1);
    fall_back(0, 0x1000, 2, 3);
    fall_back(0, 0x1000, 1);
    ASSERT_EQ(ctx->fallback_site_count, 2);
    EXPECT_EQ(ctx->fallback_sites[0].reason, 1u);
    EXPECT_EQ(ctx->fallback_sites[0].entries, 2u);
    EXPECT_EQ(ctx->fallback_sites[0].instructions, 2u);
    EXPECT_EQ(ctx->fallback_sites[0].cycles, 8u);
    EXPECT_EQ(ctx->fallback_sites[1].reason, 2u);
    EXPECT_EQ(ctx->fallback_sites[1].compiled_bank_variants, 3);
    EXPECT_EQ(ctx->fallback_sites[1].entries, 1u);
    EXPECT_EQ(ctx->total_fallbacks, 3u);
}

TEST_F(Fallback, first_fallback_of_each_frame_sets_first_and_last_and_later_ones_only_last) {
    fall_back(3, 0x1010);
    EXPECT_EQ(ctx->first_fallback_bank, 3);
    EXPECT_EQ(ctx->first_fallback_pc, 0x1010);
    EXPECT_EQ(ctx->last_fallback_pc, 0x1010);
    EXPECT_EQ(ctx->in_fallback, 1);
    fall_back(4, 0x1020);
    EXPECT_EQ(ctx->first_fallback_pc, 0x1010);
    EXPECT_EQ(ctx->last_fallback_bank, 4);
    EXPECT_EQ(ctx->last_fallback_pc, 0x1020);
    EXPECT_EQ(ctx->fallback_bank, 4);
    EXPECT_EQ(ctx->fallbacks, 2u);

    // A new frame clears the frame's counters and pairs, keeps the totals, and its first
    // fallback is the new first place; the inventory numbers frames from 1.
    ctx->frame_cycles = 100;
    ot_reset_frame(ctx);
    EXPECT_EQ(ctx->completed_frames, 1u);
    EXPECT_EQ(ctx->fallbacks, 0u);
    EXPECT_EQ(ctx->first_fallback_pc, 0);
    EXPECT_EQ(ctx->last_fallback_pc, 0);
    EXPECT_EQ(ctx->interp_instr, 0u);
    EXPECT_EQ(ctx->interp_cycles, 0u);
    EXPECT_EQ(ctx->total_fallbacks, 2u);
    EXPECT_EQ(ctx->interpreter_instructions, 2u);
    fall_back(5, 0x1030);
    fall_back(3, 0x1010);
    EXPECT_EQ(ctx->first_fallback_bank, 5);
    EXPECT_EQ(ctx->first_fallback_pc, 0x1030);
    EXPECT_EQ(ctx->last_fallback_pc, 0x1010);
    EXPECT_EQ(ctx->fallbacks, 2u);
    EXPECT_EQ(ctx->interp_instr, 2u);
    EXPECT_EQ(ctx->interp_cycles, 8u);
    EXPECT_EQ(ctx->fallback_sites[0].first_frame, 1u);
    EXPECT_EQ(ctx->fallback_sites[0].last_frame, 2u);
    EXPECT_EQ(ctx->fallback_sites[2].first_frame, 2u);
}

TEST_F(Fallback, tracking_off_counts_runs_and_hotspots_but_no_fallbacks) {
    otrt_dispatch_fallback_tracking_enabled = 0;
    fall_back(0, 0x1000);
    fall_back(0, 0x1004);
    EXPECT_EQ(ctx->fallbacks, 0u);
    EXPECT_EQ(ctx->total_fallbacks, 0u);
    EXPECT_EQ(ctx->fallback_site_count, 0);
    EXPECT_EQ(ctx->in_fallback, 0);
    EXPECT_EQ(ctx->interpreter_entries, 2u);
    EXPECT_EQ(ctx->interpreter_instructions, 2u);
    EXPECT_EQ(ctx->interpreter_cycles, 8u);
    EXPECT_EQ(ctx->hotspots[0].used, 1);
    EXPECT_EQ(ctx->hotspots[1].used, 1);
}

// 257 distinct places: the last is dropped, a known place is still updated, and the report
// says the inventory is incomplete.
TEST_F(Fallback, full_inventory_drops_new_places_and_reports_them) {
    for (int i = 0; i < 257; ++i) fall_back(0, (uint16_t)(0x1000 + i), 1, 1);
    EXPECT_EQ(ctx->fallback_site_count, 256);
    EXPECT_EQ(ctx->fallback_sites_dropped, 1u);
    EXPECT_EQ(ctx->total_fallbacks, 257u);
    ctx->completed_frames = 4;
    fall_back(0, 0x1000, 1, 1);
    fall_back(0, 0x1100, 1, 1);  // the dropped place, dropped again
    EXPECT_EQ(ctx->fallback_sites_dropped, 2u);
    EXPECT_EQ(ctx->fallback_sites[0].entries, 2u);
    EXPECT_EQ(ctx->fallback_sites[0].last_frame, 5u);
    otrt_interpreter_summary_limit = 2;

    std::string out = report();
    std::string expected =
        "[INTERP] Fallback inventory: sites=256 dropped=2 complete=no\n"
        "[INTERP] Fallback site #1 000:1000 reason=address_not_compiled entries=2 instructions=2 cycles=8 "
        "first_frame=1 last_frame=5 compiled_bank_variants=1\n";
    for (int i = 1; i < 256; ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "[INTERP] Fallback site #%d 000:%04X reason=address_not_compiled entries=1 instructions=1 "
                      "cycles=4 first_frame=1 last_frame=1 compiled_bank_variants=1\n",
                      i + 1, 0x1000 + i);
        expected += line;
    }
    expected +=
        "[INTERP] Summary: fallbacks=259 interpreter_entries=259 interpreter_instructions=259 interpreter_cycles=1036\n"
        "[INTERP] Hotspot #1 000:1000 entries=2 instructions=2 cycles=8 last_frame=5\n"
        "[INTERP] Hotspot #2 000:1100 entries=2 instructions=2 cycles=8 last_frame=5\n";
    EXPECT_EQ(out, expected);
}

// Sixteen entry points with distinct cycle counts, then a seventeenth: it takes the coldest slot
// and sorts by its own counters.
TEST_F(Fallback, seventeenth_hotspot_replaces_the_coldest_and_the_report_prints_the_hottest) {
    otrt_dispatch_fallback_tracking_enabled = 0;
    for (int i = 0; i < 16; ++i) otrt_note_interpreter_session(ctx, 1, (uint16_t)(0x4000 + i), (uint32_t)(i + 1), (uint32_t)(100 + 10 * i));
    otrt_note_interpreter_session(ctx, 2, 0x5000, 7, 50);
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(ctx->hotspots[i].bank == 1 && ctx->hotspots[i].pc == 0x4000) << i;
    EXPECT_EQ(ctx->hotspots[15].bank, 2);
    EXPECT_EQ(ctx->hotspots[15].pc, 0x5000);
    EXPECT_EQ(ctx->hotspots[15].cycles, 50u);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x400F);

    // The new key climbs once its own counters pass the others'.
    otrt_note_interpreter_session(ctx, 2, 0x5000, 1, 1000);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x5000);
    EXPECT_EQ(ctx->hotspots[0].entries, 2u);

    otrt_interpreter_summary_limit = 3;
    ctx->completed_frames = 9;
    std::string out = report();
    EXPECT_EQ(out,
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] Summary: fallbacks=0 interpreter_entries=18 interpreter_instructions=144 interpreter_cycles=3850\n"
              "[INTERP] Hotspot #1 002:5000 entries=2 instructions=8 cycles=1050 last_frame=1\n"
              "[INTERP] Hotspot #2 001:400F entries=1 instructions=16 cycles=250 last_frame=1\n"
              "[INTERP] Hotspot #3 001:400E entries=1 instructions=15 cycles=240 last_frame=1\n");
}

TEST_F(Fallback, report_is_printed_once_and_releases_the_limit_callback) {
    otrt_instruction_limit_callback = otrt_flush_interpreter_summary;
    EXPECT_EQ(report(), "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
                        "[INTERP] No interpreter fallback recorded.\n");
    EXPECT_EQ(otrt_interpreter_summary_enabled, 0);
    EXPECT_EQ(otrt_interpreter_summary_ctx, nullptr);
    EXPECT_EQ(otrt_instruction_limit_callback, nullptr);

    ::testing::internal::CaptureStderr();
    otrt_flush_interpreter_summary();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Fallback, hotspot_limit_zero_prints_the_summary_without_hotspots) {
    fall_back(0, 0x1000);
    otrt_interpreter_summary_limit = 0;
    std::string out = report();
    EXPECT_NE(out.find("[INTERP] Summary: fallbacks=1 interpreter_entries=1"), std::string::npos);
    EXPECT_EQ(out.find("Hotspot"), std::string::npos);
}

struct OrderCase {
    const char* name;
    OTHotspot a, b;
    int expected;
};

TEST(HotspotOrder, used_then_cycles_entries_instructions_descending_then_bank_and_pc_ascending) {
    // used, bank, pc, entries, instructions, cycles, last_frame
    const OrderCase cases[] = {
        {"used before free", {1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 9, 9, 9, 0}, -1},
        {"two free are equal", {0, 1, 2, 3, 4, 5, 6}, {0, 6, 5, 4, 3, 2, 1}, 0},
        {"more cycles first", {1, 9, 9, 1, 1, 20, 0}, {1, 0, 0, 9, 9, 10, 0}, -1},
        {"then more entries", {1, 9, 9, 2, 1, 10, 0}, {1, 0, 0, 1, 9, 10, 0}, -1},
        {"then more instructions", {1, 9, 9, 1, 5, 10, 0}, {1, 0, 0, 1, 4, 10, 0}, -1},
        {"then lower bank", {1, 1, 9, 1, 1, 10, 0}, {1, 2, 0, 1, 1, 10, 0}, -1},
        {"then lower address", {1, 1, 8, 1, 1, 10, 0}, {1, 1, 9, 1, 1, 10, 0}, -1},
        {"last frame does not count", {1, 1, 8, 1, 1, 10, 0}, {1, 1, 8, 1, 1, 10, 7}, 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(otrt_compare_hotspots_desc(&c.a, &c.b), c.expected);
        EXPECT_EQ(otrt_compare_hotspots_desc(&c.b, &c.a), -c.expected);
    }
}

TEST_F(Fallback, full_table_with_equal_cycles_evicts_fewer_entries_then_higher_bank_and_address) {
    otrt_dispatch_fallback_tracking_enabled = 0;
    // All at 40 cycles; one place has two runs of 20, so it is kept over the single runs.
    otrt_note_interpreter_session(ctx, 0, 0x0100, 1, 20);
    otrt_note_interpreter_session(ctx, 0, 0x0100, 1, 20);
    for (int i = 1; i < 16; ++i) otrt_note_interpreter_session(ctx, (uint16_t)(i % 2), (uint16_t)(0x0100 + i), 2, 40);
    // Among the single runs the highest bank, then the highest address goes: bank 1, 0x010F.
    otrt_note_interpreter_session(ctx, 0, 0x0200, 1, 1);
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(ctx->hotspots[i].pc == 0x010F) << i;
    EXPECT_EQ(ctx->hotspots[0].pc, 0x0100);
    EXPECT_EQ(ctx->hotspots[15].pc, 0x0200);
}

// The table rule written plainly: scan for the key or a free slot remembering the coldest,
// evict it when full, update, then a stable insertion sort of all 16 slots.
void note_session_by_the_rule(OTHotspot* slots, uint16_t bank, uint16_t pc, uint32_t instructions, uint32_t cycles,
                              uint64_t frame) {
    OTHotspot* slot = nullptr;
    OTHotspot* coldest = nullptr;
    for (int i = 0; i < OT_MAX_HOTSPOTS && !slot; ++i) {
        OTHotspot* s = &slots[i];
        if (!s->used) {
            *s = OTHotspot{};
            s->used = 1, s->bank = bank, s->pc = pc;
            slot = s;
        } else if (s->bank == bank && s->pc == pc) {
            slot = s;
        } else if (!coldest || otrt_compare_hotspots_desc(s, coldest) > 0) {
            coldest = s;
        }
    }
    if (!slot) {
        slot = coldest;
        *slot = OTHotspot{};
        slot->used = 1, slot->bank = bank, slot->pc = pc;
    }
    slot->entries++;
    slot->instructions += instructions;
    slot->cycles += cycles;
    slot->last_frame = frame;
    for (int i = 1; i < OT_MAX_HOTSPOTS; ++i) {
        OTHotspot moving = slots[i];
        int j = i;
        for (; j > 0 && otrt_compare_hotspots_desc(&moving, &slots[j - 1]) < 0; --j) slots[j] = slots[j - 1];
        slots[j] = moving;
    }
}

bool same_tables(const OTHotspot* a, const OTHotspot* b) {
    for (int i = 0; i < OT_MAX_HOTSPOTS; ++i) {
        if (a[i].used != b[i].used || a[i].bank != b[i].bank || a[i].pc != b[i].pc || a[i].entries != b[i].entries ||
            a[i].instructions != b[i].instructions || a[i].cycles != b[i].cycles || a[i].last_frame != b[i].last_frame)
            return false;
    }
    return true;
}

TEST_F(Fallback, hotspot_table_matches_the_full_sort_rule_over_long_random_runs) {
    // 24 places compete for 16 slots, with skewed weights so that places rise, fall and get
    // evicted; ties in cycles are common (cycles are multiples of 4 from a small range).
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "from a cleared table" : "from a restored table out of order");
        OTHotspot expected[OT_MAX_HOTSPOTS];
        if (round == 1) {
            // A restored table need not be in order: it is sorted by the next run, as the rule does.
            for (int i = 0; i < OT_MAX_HOTSPOTS; ++i) {
                OTHotspot h{};
                h.used = i != 3 && i != 9;
                h.bank = (uint16_t)(i % 3);
                h.pc = (uint16_t)(0x0300 + i);
                h.entries = (uint64_t)(i * 7 % 5);
                h.cycles = (uint64_t)(i * 13 % 6) * 4;
                ctx->hotspots[i] = h;
            }
            OTCoreStateBlock block;
            otrt_capture_core_state(ctx, &block);
            otrt_restore_core_state(ctx, &block);
        }
        std::copy(ctx->hotspots, ctx->hotspots + OT_MAX_HOTSPOTS, expected);
        for (int run = 0; run < 20000; ++run) {
            uint32_t r = next();
            uint16_t place = (uint16_t)((r % 7 == 0) ? 8 + r % 16 : r % 8);
            uint16_t bank = (uint16_t)(place % 3), pc = (uint16_t)(0x0300 + place);
            uint32_t instructions = 1 + next() % 4, cycles = 4 * (1 + next() % 3);
            otrt_note_interpreter_session(ctx, bank, pc, instructions, cycles);
            note_session_by_the_rule(expected, bank, pc, instructions, cycles, ctx->completed_frames + 1);
            if (!same_tables(ctx->hotspots, expected)) FAIL() << "tables differ after run " << run;
        }
        std::memset(ctx->hotspots, 0, sizeof(ctx->hotspots));
    }
}

TEST_F(Fallback, hotspot_table_and_run_totals_match_the_rule_for_loops_that_revisit_their_places) {
    // The shape of a running program: a loop of a few places visited over and over (00:0000
    // among them, the key of a cleared slot), now and then one of many rarer places that evict
    // each other, and frames closing in between.
    const uint16_t loop[][2] = {{0, 0x0000}, {0, 0x0150}, {1, 0x4000}, {0, 0x0E00}, {0, 0x0158}, {2, 0x4000}};
    uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    OTHotspot expected[OT_MAX_HOTSPOTS] = {};
    uint64_t instructions_total = 0, cycles_total = 0;
    const int runs = 50000;
    for (int run = 0; run < runs; ++run) {
        uint32_t r = next();
        uint16_t bank = loop[run % 6][0], pc = loop[run % 6][1];
        if (r % 40 == 0) {
            bank = (uint16_t)(3 + next() % 4);
            pc = (uint16_t)(0x4000 + next() % 24);
        }
        uint32_t instructions = 1 + next() % 6, cycles = 4 * (instructions + next() % 8);
        if (r % 997 == 0) ctx->completed_frames++;
        otrt_note_interpreter_session(ctx, bank, pc, instructions, cycles);
        note_session_by_the_rule(expected, bank, pc, instructions, cycles, ctx->completed_frames + 1);
        instructions_total += instructions;
        cycles_total += cycles;
        if (!same_tables(ctx->hotspots, expected)) FAIL() << "tables differ after run " << run;
    }
    EXPECT_EQ(ctx->interpreter_entries, (uint64_t)runs);
    EXPECT_EQ(ctx->interpreter_instructions, instructions_total);
    EXPECT_EQ(ctx->interpreter_cycles, cycles_total);
}

TEST_F(Fallback, hotspot_table_matches_the_rule_with_many_places_and_a_restored_table_holding_a_place_twice) {
    // Hundreds of places over four banks, most of them seen rarely, so that the table churns and
    // places absent from it often share their lookup with places in it; a few hot places keep
    // their slots. Then the same from a restored table in order that holds one place twice: the
    // first of the two is the one updated, as the rule's scan finds it.
    uint32_t seed = 4242;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "from a cleared table" : "from a restored table holding a place twice");
        if (round == 1) {
            for (int i = 0; i < OT_MAX_HOTSPOTS; ++i) {
                OTHotspot h{};
                h.used = 1;
                h.bank = 1;
                h.pc = (uint16_t)(0x4000 + i);
                h.entries = 1;
                h.cycles = (uint64_t)(4000 - 100 * i);
                ctx->hotspots[i] = h;
            }
            ctx->hotspots[7].pc = 0x4002;  // the place of slot 2 again, colder
            ASSERT_TRUE(otrt_hotspots_in_order(ctx->hotspots));
            OTCoreStateBlock block;
            otrt_capture_core_state(ctx, &block);
            otrt_restore_core_state(ctx, &block);
        }
        OTHotspot expected[OT_MAX_HOTSPOTS];
        std::copy(ctx->hotspots, ctx->hotspots + OT_MAX_HOTSPOTS, expected);
        for (int run = 0; run < 30000; ++run) {
            uint32_t r = next();
            uint16_t bank, pc;
            if (r % 3 == 0) {
                bank = 1;
                pc = (uint16_t)(0x4000 + r % 5);  // hot: the first five places, the doubled one among them
            } else {
                bank = (uint16_t)(next() % 4);
                pc = (uint16_t)(0x4000 + next() % 400);
            }
            uint32_t instructions = 1 + next() % 5, cycles = 4 * (instructions + next() % 4);
            otrt_note_interpreter_session(ctx, bank, pc, instructions, cycles);
            note_session_by_the_rule(expected, bank, pc, instructions, cycles, ctx->completed_frames + 1);
            if (!same_tables(ctx->hotspots, expected)) FAIL() << "tables differ after run " << run;
        }
        std::memset(ctx->hotspots, 0, sizeof(ctx->hotspots));
        OTCoreStateBlock cleared;
        otrt_capture_core_state(ctx, &cleared);
        otrt_restore_core_state(ctx, &cleared);
    }
}

}  // namespace
