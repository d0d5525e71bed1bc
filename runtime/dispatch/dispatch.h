// The dispatcher: guest PC and ROM bank to a translated routine, a stub executor or the interpreter.
//
// How translated code meets the dispatcher
// ----------------------------------------
// A translated routine is `OTNext name(OTContext* ctx)`. It runs guest instructions from ctx->pc
// and then returns one of:
//   OT_DONE             control goes back to the dispatcher loop (safepoint, return, computed
//                       jump, transfer to another bank or to RAM); ctx->pc holds the next address;
//   ot_tail(routine)    a jump, call or restart to a known routine of the home bank or of the
//                       routine's own bank: the caller has already done the transfer's timing, so
//                       ctx->pc holds the target, and the runner calls `routine` next.
// The routine never calls another routine itself. The runner (otrt_run_routine) calls the
// routine it is handed in a loop, so the native stack stays one frame deep however long the
// guest call chain grows, in every build type. runtime/dispatch/translated.h has the helpers and an
// example.
//
// Which routine runs at (pc, bank) is computed from the set of translated routines, never
// written by hand. The generated glue lists every routine with its ROM bank and every guest
// address at which it holds an instruction, and hands the list over once at start-up, before
// the first ot_run_cycles:
//
//     static const uint16_t func_0200_at[] = {0x0200, 0x0201, 0x0204};
//     static const OTRoutineInfo Quenmarsh_routines[] = {
//         {0x00, func_0200, func_0200_at, 3},
//         ...
//     };
//     ot_dispatch_register_routines(Quenmarsh_routines, sizeof Quenmarsh_routines / sizeof Quenmarsh_routines[0]);
//
// Rules for the list:
//   - bank: the ROM bank the code was translated from (0x00 for the home bank 0x0000-0x3FFF).
//   - addresses: instruction addresses in 0x0000-0x7FFF, or 0xFF80-0xFF89 for the routine the
//     cartridge copies to the start of HRAM; any order. An entry routine that only hands over
//     to a body_ routine lists no address of its own (the body lists them all).
//   - one routine per (bank, address); a second routine claiming the same pair is refused.
// The runtime keeps pointers into the list, so it must stay alive (static data).
//
// Translated code runs only where it is the cartridge's code. The generated list also carries
// each instruction's bytes: at cartridge load ot_dispatch_match_image compares every listed
// instruction with the image, sets `runs` for the matching ones and builds the page lookups from
// those alone. A routine all of whose instructions match runs as it was translated, and native
// transfers reach it through its `run` pointer. Any other routine is entered only from the
// dispatcher, one instruction per call (its `run` points at otrt_back_to_dispatcher): every
// instruction it runs was found in the page lookups, so it is the cartridge's, and every other
// one runs in the interpreter from the cartridge's real bytes. A routine given without bytes
// (hand-written, in tests) runs at every address it lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"

struct OTNext;
typedef OTNext (*OTRoutine)(OTContext* ctx);
// What a translated routine returns: the routine to run next on the same context, or none.
struct OTNext {
    OTRoutine routine;
};

// An entry of a translated routine, for the report: the routine it starts runs to the next entry.
struct OTEntryInfo {
    uint16_t address;
    const char* name;
    uint8_t reconstructed;  // written from the routine's known steps, not from its bytes
};

// One of several same-length instruction forms a listing gave for one place: `count`
// instructions from `first` (an index into the routine's instructions); alternatives of the
// same `group` follow each other. The check keeps the one the image holds.
struct OTAlternativeInfo {
    uint32_t first;
    uint32_t count;
    uint32_t group;
};

struct OTRoutineInfo {
    uint16_t bank;
    OTRoutine routine;
    const uint16_t* addresses;       // per instruction
    uint32_t address_count;
    const uint8_t* lengths = nullptr;  // per instruction; null: run everywhere, no check
    const uint8_t* bytes = nullptr;    // the instructions' bytes one after the other
    uint8_t* runs = nullptr;           // per instruction, written by the check: 1 may run
    OTRoutine* run = nullptr;          // what native transfers to the routine call, set by the check
    const OTEntryInfo* entries = nullptr;
    uint32_t entry_count = 0;
    const OTAlternativeInfo* alternatives = nullptr;
    uint32_t alternative_count = 0;
};

// Replaces the registered set and rebuilds the page lookups. On a bad entry prints one line
// on standard error, registers nothing and returns false.
bool ot_dispatch_register_routines(const OTRoutineInfo* routines, size_t count);
// Forgets every registered routine: every address then runs in the interpreter.
void ot_dispatch_clear_routines(void);

// The load-time check (runtime/dispatch/code_match.cpp), after the image is read and before the first
// step: compares every registered instruction with the image (data modifications do not
// count) and rebuilds the page lookups from the matching ones. Until it has run, registered
// routines that carry bytes run nowhere.
void ot_dispatch_match_image(const uint8_t* image, uint64_t size);

// What the last check found, counted over the registered routines that carry bytes.
struct OTCodeMatch {
    uint64_t instructions;
    uint64_t matching;
    uint32_t routines_whole, routines_partly, routines_none;
    uint32_t reconstructed_whole, reconstructed_partly, reconstructed_none;
};
OTCodeMatch ot_dispatch_code_match(void);
// Whether the image is the cartridge the translated code was made from: the check above run on
// it finds more than half of the registered instructions at their places, as no other image
// could hold them. False when no routine with bytes is registered.
bool ot_dispatch_image_holds_translated_code(const uint8_t* image, uint64_t size);

// For the check: the registered list, and the page lookups rebuilt from its `runs` tables.
const OTRoutineInfo* otrt_dispatch_registered(size_t* count);
void otrt_dispatch_rebuild_lookups(void);
// The start-up line, and with `per_routine` one line for each routine not wholly matching.
// Prints nothing when no routine with bytes is registered.
void ot_dispatch_report_code_match(FILE* out, bool per_routine);

// Fallback reasons handed to otrt_execute_dispatch_fallback.
enum : uint32_t {
    OT_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    OT_FALLBACK_BANK_NOT_COMPILED = 2,
    OT_FALLBACK_PAGE_NOT_COMPILED = 3,
    OT_FALLBACK_WRITABLE_HRAM = 4,
};

// The page lookup's answer for (pc, bank): the routine, or the fallback reason (1 or 2) and the
// number of banks that have a routine holding an instruction at pc.
struct OTLookup {
    OTRoutine routine;
    uint32_t reason;
    uint16_t compiled_bank_variants;
    uint8_t stepped;  // the routine does not wholly match: run it one instruction at a time
};

// A routine's `run` while it does not wholly match: back to the dispatcher, pc at the target.
OTNext otrt_back_to_dispatcher(OTContext* ctx);
// Page lookup of the pages 0x00-0x7F and 0xFF (0xFF80-0xFF89); other addresses answer reason 1.
OTLookup ot_dispatch_lookup(uint16_t pc, uint16_t bank);

// Whether the ten bytes at 0xFF80 are the recognised OAM DMA routine and pc is one of its
// instruction addresses.
bool otrt_is_recognised_hram_entry(OTContext* ctx, uint16_t pc);

// The ROM bank mapped at a code address, as ot_resolve_rom_bank answers it (0 from 0x8000 up),
// read off the mapped page where there is one, which is the common case; the dispatcher and the
// interpreter ask it once per pass and per run.
inline uint16_t otrt_code_bank(const OTContext* ctx, uint16_t pc) {
    if (pc >= 0x8000) return 0;
    uintptr_t offset = reinterpret_cast<uintptr_t>(ctx->rom_page[pc >> 14]) - reinterpret_cast<uintptr_t>(ctx->rom);
    if (ctx->rom_page[pc >> 14] && offset < ctx->rom_size) return static_cast<uint16_t>(offset / 0x4000);
    return ot_resolve_rom_bank(ctx, pc);
}

// Runs `routine` and every routine it hands on to, on a flat native stack.
void otrt_run_routine(OTContext* ctx, OTRoutine routine);

// Runs guest code from ctx->pc until `stopped` or `halted` is set, or one step with `single_step`.
void ot_dispatch(OTContext* ctx);
