// The dispatcher loop and the page lookups built from the registered translated routines.
#include "runtime/dispatch/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/settings.h"
#include "runtime/core/trace.h"
#include "runtime/dispatch/interpreter.h"

namespace {

// Pages 0x00-0x7F by the high byte of pc; page 0xFF (0xFF80-0xFF89) in slot 128.
constexpr int kPageCount = 129;
constexpr int kHramPage = 128;
constexpr int kPageSlots = 256;
constexpr uint16_t kMaxBank = 0x1FF;
constexpr uint16_t kHramRoutineStart = 0xFF80;
constexpr int kHramRoutineLength = 10;

// The OAM DMA routine cartridges copy to the start of HRAM, and its instruction offsets.
constexpr uint8_t kHramRoutine[kHramRoutineLength] = {0x3E, 0xA1, 0xE0, 0x46, 0x3E,
                                                       0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr bool kHramRoutineEntry[kHramRoutineLength] = {true, true, true,  false, true,
                                                        false, true, true, false, true};

// The routine holding an instruction; `stepped` when the routine does not wholly match the
// cartridge and so runs one instruction per dispatcher pass.
struct Slot {
    OTRoutine routine;
    uint8_t stepped;
};

struct Lookups {
    // variants[page][offset]: banks with a routine holding an instruction there (null: none in page).
    std::unique_ptr<uint16_t[]> variants[kPageCount];
    // routines[bank * kPageCount + page][offset]; null pointers for empty (bank, page) pairs.
    std::vector<std::unique_ptr<Slot[]>> routines;
    uint32_t bank_count = 0;
};

Lookups g_lookups;

bool page_slot(uint16_t address, int* page, int* offset) {
    if (address < 0x8000) {
        *page = address >> 8;
        *offset = address & 0xFF;
        return true;
    }
    if (address >= kHramRoutineStart && address < kHramRoutineStart + kHramRoutineLength) {
        *page = kHramPage;
        *offset = address - kHramRoutineStart;
        return true;
    }
    return false;
}

// The registered list; the page lookups are built from it, at registration and again after
// every load-time check.
const OTRoutineInfo* g_registered = nullptr;
size_t g_registered_count = 0;

void install(Lookups* built) {
    std::swap(g_lookups.routines, built->routines);
    for (int p = 0; p < kPageCount; p++) std::swap(g_lookups.variants[p], built->variants[p]);
    g_lookups.bank_count = built->bank_count;
}

// Lookups for every listed instruction (`every`), or for those that may run: the ones of a
// routine without bytes and the ones the check kept. Refuses, with one line, an address outside
// translated code and two routines holding one (bank, address).
bool build_lookups(const OTRoutineInfo* routines, size_t count, bool every, Lookups* built) {
    uint32_t bank_count = 0;
    for (size_t i = 0; i < count; i++)
        if (routines[i].bank + 1u > bank_count) bank_count = routines[i].bank + 1u;
    built->bank_count = bank_count;
    built->routines.resize(static_cast<size_t>(bank_count) * kPageCount);
    for (size_t i = 0; i < count; i++) {
        const OTRoutineInfo& info = routines[i];
        for (uint32_t k = 0; k < info.address_count; k++) {
            if (!every && info.lengths && !info.runs[k]) continue;
            uint16_t address = info.addresses[k];
            int page = 0, offset = 0;
            if (!page_slot(address, &page, &offset)) {
                fprintf(stderr, "[OTRT] Translated routine at %02X:%04X lists an address outside translated code\n",
                        info.bank, address);
                return false;
            }
            std::unique_ptr<Slot[]>& slots = built->routines[static_cast<size_t>(info.bank) * kPageCount + page];
            if (!slots) slots.reset(new Slot[kPageSlots]());
            if (slots[offset].routine == info.routine) continue;  // listed twice by the same routine (alternatives)
            if (slots[offset].routine) {
                fprintf(stderr, "[OTRT] Two translated routines hold the instruction at %02X:%04X\n", info.bank,
                        address);
                return false;
            }
            slots[offset] = Slot{info.routine, static_cast<uint8_t>(info.run && *info.run != info.routine)};
            if (!built->variants[page]) built->variants[page].reset(new uint16_t[kPageSlots]());
            built->variants[page][offset]++;
        }
    }
    return true;
}

}  // namespace

void ot_dispatch_clear_routines(void) {
    Lookups empty;
    install(&empty);
    g_registered = nullptr;
    g_registered_count = 0;
}

bool ot_dispatch_register_routines(const OTRoutineInfo* routines, size_t count) {
    if (count && !routines) {
        fprintf(stderr, "[OTRT] Translated routine list is missing\n");
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const OTRoutineInfo& info = routines[i];
        if (!info.routine || (info.address_count && !info.addresses) ||
            (info.lengths && (!info.bytes || !info.runs))) {
            fprintf(stderr, "[OTRT] Translated routine %zu has no code or no address list\n", i);
            return false;
        }
        // Bank controllers select at most 512 ROM banks.
        if (info.bank > kMaxBank) {
            fprintf(stderr, "[OTRT] Translated routine %zu names ROM bank %u, beyond the last possible bank\n", i,
                    info.bank);
            return false;
        }
    }
    Lookups every;
    if (!build_lookups(routines, count, true, &every)) return false;
    // Nothing is known to be the cartridge's code before an image has been checked.
    for (size_t i = 0; i < count; i++) {
        if (!routines[i].lengths) continue;
        std::memset(routines[i].runs, 0, routines[i].address_count);
        if (routines[i].run) *routines[i].run = otrt_back_to_dispatcher;
    }
    g_registered = routines;
    g_registered_count = count;
    otrt_dispatch_rebuild_lookups();
    return true;
}

const OTRoutineInfo* otrt_dispatch_registered(size_t* count) {
    *count = g_registered_count;
    return g_registered;
}

void otrt_dispatch_rebuild_lookups(void) {
    Lookups built;
    // The set was accepted whole at registration, so a part of it builds as well.
    build_lookups(g_registered, g_registered_count, false, &built);
    install(&built);
}

namespace {

inline OTLookup lookup(uint16_t pc, uint16_t bank) {
    int page = 0, offset = 0;
    if (!page_slot(pc, &page, &offset) || !g_lookups.variants[page] || !g_lookups.variants[page][offset]) {
        return OTLookup{nullptr, OT_FALLBACK_ADDRESS_NOT_COMPILED, 0, 0};
    }
    uint16_t variants = g_lookups.variants[page][offset];
    if (bank < g_lookups.bank_count) {
        const std::unique_ptr<Slot[]>& slots = g_lookups.routines[static_cast<size_t>(bank) * kPageCount + page];
        if (slots && slots[offset].routine) return OTLookup{slots[offset].routine, 0, variants, slots[offset].stepped};
    }
    return OTLookup{nullptr, OT_FALLBACK_BANK_NOT_COMPILED, variants, 0};
}

}  // namespace

OTLookup ot_dispatch_lookup(uint16_t pc, uint16_t bank) { return lookup(pc, bank); }

bool otrt_is_recognised_hram_entry(OTContext* ctx, uint16_t pc) {
    if (pc < kHramRoutineStart || pc >= kHramRoutineStart + kHramRoutineLength) return false;
    if (!kHramRoutineEntry[pc - kHramRoutineStart]) return false;
    for (int i = 0; i < kHramRoutineLength; i++) {
        uint16_t address = static_cast<uint16_t>(kHramRoutineStart + i);
        // While OAM DMA runs the CPU sees HRAM only through the bus.
        uint8_t byte = ctx->dma.active ? ot_read8(ctx, address) : ctx->hram[address - kHramRoutineStart];
        if (byte != kHramRoutine[i]) return false;
    }
    return true;
}

void otrt_run_routine(OTContext* ctx, OTRoutine routine) {
    // The trampoline: a routine hands its successor back instead of calling it.
    while (routine) routine = routine(ctx).routine;
}

OTNext otrt_back_to_dispatcher(OTContext* ctx) {
    return OTNext{nullptr};
}

// The page lookup's routine for (pc, bank), or the fallback; bank is the one mapped at pc.
static void run_lookup(OTContext* ctx, uint16_t pc, uint16_t bank) {
    OTLookup found = lookup(pc, bank);
    if (found.stepped) {
        // Only this instruction is known to be the cartridge's: the safepoint after it returns
        // here, and the next one is looked up again.
        uint8_t single_step = ctx->single_step;
        ctx->single_step = 1;
        otrt_run_routine(ctx, found.routine);
        ctx->single_step = single_step;
    } else if (found.routine) {
        otrt_run_routine(ctx, found.routine);
    } else {
        otrt_execute_mapped_fallback(ctx, bank, pc, found.reason, found.compiled_bank_variants);
    }
}

// An address from 0x8000 up, in order: the stub executors, the recognised HRAM routine, the
// fallback for the rest of HRAM and for video, cartridge and work RAM. False when the page
// lookup is to take it (the HRAM routine's entries, the I/O area and 0xFFFF).
static bool run_outside_cartridge(OTContext* ctx, uint16_t pc, uint16_t bank) {
    if (otrt_try_execute_hram_stub(ctx) || otrt_try_execute_highmem_stub(ctx) || otrt_try_execute_ram_stub(ctx))
        return true;
    if (otrt_is_recognised_hram_entry(ctx, pc)) return false;
    if (pc >= 0xFF80 && pc <= 0xFFFE) {
        otrt_execute_mapped_fallback(ctx, bank, pc, OT_FALLBACK_WRITABLE_HRAM, 0);
        return true;
    }
    if (pc < 0xFF00) {
        otrt_execute_mapped_fallback(ctx, bank, pc, OT_FALLBACK_PAGE_NOT_COMPILED, 0);
        return true;
    }
    return false;
}

void ot_dispatch(OTContext* ctx) {
    while (!ctx->stopped && !ctx->halted) {
        uint16_t pc = ctx->pc;
        uint16_t bank = otrt_code_bank(ctx, pc);
        if (otrt_instruction_limit) {
            if (otrt_instruction_count >= otrt_instruction_limit) {
                fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                        static_cast<unsigned long long>(otrt_instruction_limit));
                exit(0);
            }
            otrt_instruction_count++;
        }
        if (ctx->entry_trace_enabled == 1) otrt_log_trace(ctx, bank, pc);
        if (otrt_trace_enabled == 1) fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", pc, bank);

        if (ctx->halt_bug) {
            // The instruction after a HALT that met a pending interrupt with interrupts off is
            // fetched without moving pc. Only the interpreter models that fetch; a translated
            // routine would leave the flag set for some later, unrelated instruction.
            otrt_interpret_in_bank(ctx, bank);
        } else if (pc >= 0x8000 && run_outside_cartridge(ctx, pc, bank)) {
            // A stub executor or the fallback ran it. Cartridge addresses skip those tests: no
            // stub executor and no HRAM routine lies below 0x8000.
        } else {
            run_lookup(ctx, pc, bank);
        }
        if (ctx->single_step) return;
    }
}
