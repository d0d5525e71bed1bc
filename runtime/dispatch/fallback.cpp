// The fallback path into the interpreter, its inventory of fallback places, the accounting of
// every interpreter run with the table of hottest entry points, and the "[INTERP]" report.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "runtime/core/settings.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/interpreter.h"

uint8_t otrt_dispatch_fallback_tracking_enabled = 0;
uint8_t otrt_interpreter_summary_enabled = 0;
OTContext* otrt_interpreter_summary_ctx = nullptr;
uint32_t otrt_interpreter_summary_limit = 8;
uint8_t otrt_interpreter_summary_atexit_registered = 0;

namespace {

inline uint64_t frame_number(const OTContext* ctx) { return ctx->completed_frames + 1; }

}  // namespace

const char* otrt_dispatch_fallback_reason_name(uint32_t reason) {
    switch (reason) {
        case 1: return "address_not_compiled";
        case 2: return "bank_not_compiled";
        case 3: return "page_not_compiled";
        case 4: return "writable_hram";
        default: return "unknown";
    }
}

namespace {

// The fallback with tracking on; `mapped_bank` is the ROM bank mapped at pc, which the
// interpreter run reports.
__attribute__((noinline)) void run_tracked_fallback(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t reason,
                                                    uint16_t compiled_bank_variants, uint16_t mapped_bank) {
    if (ctx->fallbacks == 0) {
        ctx->first_fallback_bank = bank;
        ctx->first_fallback_pc = pc;
    }
    uint64_t instructions_before = ctx->interpreter_instructions;
    uint32_t cycles_before = ctx->cycles;
    ctx->in_fallback = 1;
    ctx->fallback_bank = bank;
    ctx->fallback_pc = pc;
    ctx->last_fallback_bank = bank;
    ctx->last_fallback_pc = pc;
    ctx->fallbacks++;
    ctx->total_fallbacks++;

    OTFallbackSite* site = nullptr;
    for (uint32_t i = 0; i < ctx->fallback_site_count && i < OT_MAX_FALLBACK_SITES; ++i) {
        OTFallbackSite* s = &ctx->fallback_sites[i];
        if (s->used && s->bank == bank && s->pc == pc && s->reason == reason) {
            site = s;
            break;
        }
    }
    if (!site) {
        if (ctx->fallback_site_count >= OT_MAX_FALLBACK_SITES) {
            // A full inventory never stops the game: the place runs but is not recorded.
            ctx->fallback_sites_dropped++;
            otrt_interpret_in_bank(ctx, mapped_bank);
            return;
        }
        site = &ctx->fallback_sites[ctx->fallback_site_count++];
        *site = OTFallbackSite{};
        site->used = 1;
        site->reason = reason;
        site->bank = bank;
        site->pc = pc;
        site->compiled_bank_variants = compiled_bank_variants;
        site->first_frame = site->last_frame = frame_number(ctx);
    }

    otrt_interpret_in_bank(ctx, mapped_bank);

    site->entries++;
    site->instructions += ctx->interpreter_instructions - instructions_before;
    site->cycles += (uint32_t)(ctx->cycles - cycles_before);
    site->last_frame = frame_number(ctx);
}

inline void run_fallback(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t reason, uint16_t compiled_bank_variants,
                         uint16_t mapped_bank) {
    ctx->pc = pc;
    if (otrt_dispatch_fallback_tracking_enabled) {
        run_tracked_fallback(ctx, bank, pc, reason, compiled_bank_variants, mapped_bank);
    } else {
        otrt_interpret_in_bank(ctx, mapped_bank);
    }
}

}  // namespace

void otrt_execute_dispatch_fallback(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t reason,
                                    uint16_t compiled_bank_variants) {
    run_fallback(ctx, bank, pc, reason, compiled_bank_variants, otrt_code_bank(ctx, pc));
}

void otrt_execute_mapped_fallback(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t reason,
                                  uint16_t compiled_bank_variants) {
    run_fallback(ctx, bank, pc, reason, compiled_bank_variants, bank);
}

int otrt_compare_hotspots_desc(const OTHotspot* a, const OTHotspot* b) {
    if (!a->used || !b->used) {
        if (a->used == b->used) return 0;
        return a->used ? -1 : 1;
    }
    if (a->cycles != b->cycles) return a->cycles > b->cycles ? -1 : 1;
    if (a->entries != b->entries) return a->entries > b->entries ? -1 : 1;
    if (a->instructions != b->instructions) return a->instructions > b->instructions ? -1 : 1;
    if (a->bank != b->bank) return a->bank < b->bank ? -1 : 1;
    if (a->pc != b->pc) return a->pc < b->pc ? -1 : 1;
    return 0;
}

bool otrt_hotspots_in_order(const OTHotspot* slots) {
    for (int i = 1; i < OT_MAX_HOTSPOTS; ++i) {
        int order = otrt_compare_hotspots_desc(&slots[i - 1], &slots[i]);
        if (order > 0 || (order == 0 && slots[i].used)) return false;
    }
    return true;
}

namespace {

// One step of the stable insertion sort: slots[index] moves up past every earlier slot it sorts
// before. In a table that was in order before a slot's counters grew, this one step for that
// slot puts the whole table in order again.
void raise_slot(OTHotspot* slots, int index) {
    if (index == 0 || otrt_compare_hotspots_desc(&slots[index], &slots[index - 1]) >= 0) return;
    OTHotspot moving = slots[index];
    int j = index;
    while (j > 0 && otrt_compare_hotspots_desc(&moving, &slots[j - 1]) < 0) {
        slots[j] = slots[j - 1];
        --j;
    }
    slots[j] = moving;
}

// A hotspot's key: its bank and pc fields side by side, read as one word.
static_assert(offsetof(OTHotspot, pc) == offsetof(OTHotspot, bank) + 2, "bank and pc are adjacent");

inline uint32_t slot_key(const OTHotspot* slot) {
    uint32_t key;
    std::memcpy(&key, &slot->bank, sizeof key);
    return key;
}

inline uint32_t place_key(uint16_t bank, uint16_t pc) {
    const uint16_t place[2] = {bank, pc};
    uint32_t key;
    std::memcpy(&key, place, sizeof key);
    return key;
}

// A slot given over to the place of a key, with nothing counted yet.
void take_slot(OTHotspot* slot, uint32_t key) {
    *slot = OTHotspot{};
    slot->used = 1;
    std::memcpy(&slot->bank, &key, sizeof key);
}

// A place's bucket in the table's index: the low byte of its address mixed with that of its bank,
// so that the entry points of different banks at one address fall apart.
inline uint32_t bucket_of(uint32_t key) { return (uint8_t)(key ^ (key >> 16)); }
inline uint32_t bucket_of(const OTHotspot* slot) { return bucket_of(slot_key(slot)); }

void update_slot(OTHotspot* slot, uint32_t instructions, uint32_t cycles, uint64_t frame) {
    slot->entries++;
    slot->instructions += instructions;
    slot->cycles += cycles;
    slot->last_frame = frame;
}

// raise_slot for a table with its index: the hints follow the slots that move.
__attribute__((noinline)) void raise_indexed_slot(OTContext* ctx, int index) {
    OTHotspot* slots = ctx->hotspots;
    if (index == 0 || otrt_compare_hotspots_desc(&slots[index], &slots[index - 1]) >= 0) return;
    OTHotspot moving = slots[index];
    int j = index;
    while (j > 0 && otrt_compare_hotspots_desc(&moving, &slots[j - 1]) < 0) {
        slots[j] = slots[j - 1];
        ctx->hotspot_bucket_slot[bucket_of(&slots[j])] = (uint8_t)j;
        --j;
    }
    slots[j] = moving;
    ctx->hotspot_bucket_slot[bucket_of(&moving)] = (uint8_t)j;
}

// The slot of a place in a table in order (used slots first), or -1.
int find_place(const OTHotspot* slots, uint32_t key) {
    for (int i = 0; i < OT_MAX_HOTSPOTS && slots[i].used; ++i) {
        if (slot_key(&slots[i]) == key) return i;
    }
    return -1;
}

// The slot of a place in a table in order, found by a look at the first few slots (the hottest
// places, where most runs start) and then at the slot its bucket's hint names; null when the
// place is in neither (it may still be elsewhere in the table).
inline OTHotspot* find_place_quickly(OTContext* ctx, uint32_t key) {
    constexpr int kFirstLooked = 4;
    OTHotspot* slots = ctx->hotspots;
    for (int i = 0; i < kFirstLooked; ++i) {
        if (!slots[i].used) return nullptr;
        if (slot_key(&slots[i]) == key) return &slots[i];
    }
    OTHotspot* slot = &slots[ctx->hotspot_bucket_slot[bucket_of(key)]];
    return slot->used && slot_key(slot) == key ? slot : nullptr;
}

// A place not in a table that is in order: the general rule below comes to this. The used slots
// come first and the coldest is the last one, so the place takes the first free slot, or in a
// full table the last one; only that slot can move, and only up (a new slot sorts after nothing
// it did not already sort after).
void note_new_place(OTContext* ctx, uint32_t key, uint32_t bucket, uint32_t instructions, uint32_t cycles) {
    OTHotspot* slots = ctx->hotspots;
    int index = OT_MAX_HOTSPOTS - 1;
    if (slots[index].used) {
        --ctx->hotspot_bucket_count[bucket_of(&slots[index])];
    } else {
        index = 0;
        while (slots[index].used) ++index;
    }
    OTHotspot* slot = &slots[index];
    take_slot(slot, key);
    ++ctx->hotspot_bucket_count[bucket];
    ctx->hotspot_bucket_slot[bucket] = (uint8_t)index;
    update_slot(slot, instructions, cycles, frame_number(ctx));
    raise_indexed_slot(ctx, index);
}

// A table that may be out of order or hold a place twice (a restored state): the general rule.
// Scan for the place or a free slot remembering the coldest, give the coldest up to the new
// place when the table is full, update, sort, and index the table again.
__attribute__((noinline)) void note_in_unordered_table(OTContext* ctx, uint32_t key, uint32_t instructions,
                                                       uint32_t cycles) {
    OTHotspot* slots = ctx->hotspots;
    OTHotspot* slot = nullptr;
    OTHotspot* coldest = nullptr;
    for (int index = 0; index < OT_MAX_HOTSPOTS; ++index) {
        OTHotspot* s = &slots[index];
        if (!s->used) {
            take_slot(s, key);
            slot = s;
            break;
        }
        if (slot_key(s) == key) {
            slot = s;
            break;
        }
        if (!coldest || otrt_compare_hotspots_desc(s, coldest) > 0) coldest = s;
    }
    if (!slot) {
        slot = coldest;
        take_slot(slot, key);
    }
    update_slot(slot, instructions, cycles, frame_number(ctx));
    for (int i = 1; i < OT_MAX_HOTSPOTS; ++i) raise_slot(slots, i);
    otrt_index_hotspots(ctx);
}

// A run whose place is not in the slot its bucket's hint names. In a table in order a bucket
// without places means the place is not in the table; else a scan finds its slot, which becomes
// the hint, or finds it absent (another place of the same bucket).
__attribute__((noinline)) void note_place_off_hint(OTContext* ctx, uint32_t key, uint32_t instructions,
                                                   uint32_t cycles) {
    if (ctx->hotspots_need_sort) {
        note_in_unordered_table(ctx, key, instructions, cycles);
        return;
    }
    OTHotspot* slots = ctx->hotspots;
    const uint32_t bucket = bucket_of(key);
    const int index = ctx->hotspot_bucket_count[bucket] != 0 ? find_place(slots, key) : -1;
    if (index < 0) {
        note_new_place(ctx, key, bucket, instructions, cycles);
        return;
    }
    ctx->hotspot_bucket_slot[bucket] = (uint8_t)index;
    OTHotspot* slot = &slots[index];
    update_slot(slot, instructions, cycles, frame_number(ctx));
    if (index != 0 && slot->cycles >= slot[-1].cycles) raise_indexed_slot(ctx, index);
}

}  // namespace

void otrt_index_hotspots(OTContext* ctx) {
    const OTHotspot* slots = ctx->hotspots;
    bool general = !otrt_hotspots_in_order(slots);
    std::memset(ctx->hotspot_bucket_count, 0, sizeof(ctx->hotspot_bucket_count));
    for (int i = OT_MAX_HOTSPOTS - 1; i >= 0; --i) {
        if (!slots[i].used) continue;
        const uint32_t key = slot_key(&slots[i]);
        const uint32_t bucket = bucket_of(&slots[i]);
        ++ctx->hotspot_bucket_count[bucket];
        ctx->hotspot_bucket_slot[bucket] = (uint8_t)i;
        for (int k = i + 1; k < OT_MAX_HOTSPOTS && !general; ++k) {
            if (slots[k].used && slot_key(&slots[k]) == key) general = true;
        }
    }
    ctx->hotspots_need_sort = general ? 1 : 0;
}

void otrt_note_interpreter_session(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t instructions,
                                   uint32_t cycles) {
    ctx->interpreter_entries++;
    ctx->interpreter_instructions += instructions;
    ctx->interp_instr += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->interp_cycles += cycles;

    // Nearly every run starts at a place already in a table that is in order; it keeps its rank
    // unless it now has as many cycles as the slot before it.
    const uint32_t key = place_key(bank, pc);
    if (!ctx->hotspots_need_sort) {
        if (OTHotspot* slot = find_place_quickly(ctx, key)) {
            OTHotspot* slots = ctx->hotspots;
            update_slot(slot, instructions, cycles, frame_number(ctx));
            if (slot != slots && slot->cycles >= slot[-1].cycles) raise_indexed_slot(ctx, (int)(slot - slots));
            return;
        }
    }
    note_place_off_hint(ctx, key, instructions, cycles);
}

void otrt_flush_interpreter_summary(void) {
    OTContext* ctx = otrt_interpreter_summary_ctx;
    if (!otrt_interpreter_summary_enabled || !ctx) return;

    fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n",
            (unsigned)ctx->fallback_site_count, (unsigned long long)ctx->fallback_sites_dropped,
            ctx->fallback_sites_dropped == 0 ? "yes" : "no");
    unsigned number = 0;
    for (uint32_t i = 0; i < ctx->fallback_site_count && i < OT_MAX_FALLBACK_SITES; ++i) {
        const OTFallbackSite* s = &ctx->fallback_sites[i];
        if (!s->used) continue;
        fprintf(stderr,
                "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu cycles=%llu "
                "first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                ++number, (unsigned)s->bank, (unsigned)s->pc, otrt_dispatch_fallback_reason_name(s->reason),
                (unsigned long long)s->entries, (unsigned long long)s->instructions,
                (unsigned long long)s->cycles, (unsigned long long)s->first_frame,
                (unsigned long long)s->last_frame, (unsigned)s->compiled_bank_variants);
    }

    if (ctx->total_fallbacks != 0 || ctx->interpreter_entries != 0) {
        fprintf(stderr,
                "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                "interpreter_cycles=%llu\n",
                (unsigned long long)ctx->total_fallbacks, (unsigned long long)ctx->interpreter_entries,
                (unsigned long long)ctx->interpreter_instructions, (unsigned long long)ctx->interpreter_cycles);
        unsigned printed = 0;
        for (int i = 0; i < OT_MAX_HOTSPOTS && printed < otrt_interpreter_summary_limit; ++i) {
            const OTHotspot* h = &ctx->hotspots[i];
            if (!h->used || h->entries == 0) continue;
            fprintf(stderr, "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu last_frame=%llu\n",
                    ++printed, (unsigned)h->bank, (unsigned)h->pc, (unsigned long long)h->entries,
                    (unsigned long long)h->instructions, (unsigned long long)h->cycles,
                    (unsigned long long)h->last_frame);
        }
    } else {
        fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
    }

    otrt_interpreter_summary_ctx = nullptr;
    otrt_interpreter_summary_enabled = 0;
    if (otrt_instruction_limit_callback == otrt_flush_interpreter_summary) otrt_instruction_limit_callback = nullptr;
}

void otrt_note_unused_opcode(OTContext* ctx, uint16_t pc, uint8_t opcode) {
    for (uint16_t i = 0; i < ctx->unused_opcode_site_count; ++i) {
        OTUnusedOpcodeSite* site = &ctx->unused_opcode_sites[i];
        if (site->pc == pc && site->opcode == opcode) {
            ++site->repeats;
            return;
        }
    }
    if (ctx->unused_opcode_site_count == OT_MAX_UNUSED_OPCODE_SITES) {
        if (ctx->unused_opcodes_elsewhere++ == 0) {
            fprintf(stderr, "[OT] Interpreter: unused opcodes at further addresses are counted, not printed\n");
        }
        return;
    }
    ctx->unused_opcode_sites[ctx->unused_opcode_site_count++] = {pc, opcode, 0};
    fprintf(stderr, "[OT] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", pc, opcode);
}

void otrt_report_unused_opcodes(OTContext* ctx) {
    for (uint16_t i = 0; i < ctx->unused_opcode_site_count; ++i) {
        const OTUnusedOpcodeSite* site = &ctx->unused_opcode_sites[i];
        if (site->repeats == 0) continue;
        fprintf(stderr, "[OT] Interpreter (0x%04X): unused opcode 0x%02X executed %llu more times\n", site->pc,
                site->opcode, (unsigned long long)site->repeats);
    }
    if (ctx->unused_opcodes_elsewhere != 0) {
        fprintf(stderr, "[OT] Interpreter: %llu unused opcodes executed at further addresses\n",
                (unsigned long long)ctx->unused_opcodes_elsewhere);
    }
    ctx->unused_opcode_site_count = 0;
    ctx->unused_opcodes_elsewhere = 0;
}
