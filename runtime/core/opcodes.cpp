// Compile-time checks of the conventions opcodes.h states for the instruction set tables.
#include "runtime/core/opcodes.h"

namespace {

// Walks both instruction tables inside static_assert, so a row that breaks a rule stops the build
// and nothing is checked at run time.
constexpr bool is_conditional(uint8_t kind) {
    return kind == OT_KIND_JUMP_COND || kind == OT_KIND_CALL_COND || kind == OT_KIND_RETURN_COND;
}

constexpr bool main_table_follows_its_conventions() {
    for (const OTOpcodeInfo& row : ot_opcode_table) {
        if (row.length < 1 || row.length > 3 || row.cycles % 4 != 0) return false;
        // Only conditional transfers take longer when taken.
        if (is_conditional(row.kind) ? row.cycles_taken <= row.cycles : row.cycles_taken != row.cycles) return false;
    }
    // The prefix row gives the length of the whole two-byte instruction but only the 4 cycles of
    // its own fetch.
    return ot_opcode_table[0xCB].length == 2 && ot_opcode_table[0xCB].cycles == 4;
}

constexpr bool prefixed_table_follows_its_conventions() {
    for (unsigned op = 0; op < 256; ++op) {
        const OTOpcodeInfo& row = ot_cb_opcode_table[op];
        bool memory = (op & 7) == 6;
        bool bit_test = op >= 0x40 && op < 0x80;
        // Low bits 6 select the memory operand: 0x46 lies in the bit-test range and takes 12, 0x86
        // takes 16, and 0x80 works on a register and takes 8.
        uint8_t cycles = !memory ? 8 : bit_test ? 12 : 16;
        if (row.length != 2 || row.cycles != cycles || row.cycles_taken != cycles) return false;
    }
    return true;
}

static_assert(main_table_follows_its_conventions(), "opcode table row breaks the stated conventions");
static_assert(prefixed_table_follows_its_conventions(), "prefixed table row breaks the stated conventions");

}  // namespace
