// The CPU's instruction set as data: one row per opcode, read by the interpreter, the
// assembler and the translator alike, so that all three agree on lengths, operand forms and
// cycle counts.
//
// Mnemonic templates are upper case: the mnemonic, one space, then the operands separated by
// ',' with no spaces. Operand placeholders stand for the bytes after the opcode:
//   n8   an 8-bit immediate                 (OT_OPND_N8)
//   n16  a 16-bit little-endian immediate   (OT_OPND_N16)
//   e8   a signed displacement: relative to the next instruction for JR (OT_OPND_E8), added
//        to SP for "ADD SP,e8" and "LD HL,SP+e8" (OT_OPND_SE8)
//   a8   a high-page address 0xFF00 + n     (OT_OPND_A8)
//   a16  a 16-bit address                   (OT_OPND_A16)
// Spellings chosen where several are in use:
//   - the high-page forms are all LDH: "LDH (a8),A", "LDH A,(a8)", "LDH (C),A", "LDH A,(C)";
//   - auto-increment and decrement: "LD (HL+),A", "LD A,(HL+)", "LD (HL-),A", "LD A,(HL-)";
//   - ADD, ADC and SBC name the accumulator ("ADD A,B", "ADC A,n8", "SBC A,(HL)"); SUB, AND,
//     XOR, OR and CP do not ("SUB B", "CP n8");
//   - "JP HL", "LD (a16),SP", "LD SP,HL", "ADD SP,e8", "LD HL,SP+e8", restarts "RST 28H";
//   - "STOP" is two bytes long: the byte after the opcode is skipped (written as 0x00);
//   - "CB" is the prefix row: 2 bytes long (the prefixed byte follows, looked up in
//     ot_cb_opcode_table) and 4 cycles; "UNDEFINED" is each of the eleven opcodes without an
//     instruction (1 byte, 4 cycles).
// Prefixed table: "RLC B", "SWAP (HL)", "BIT 7,(HL)", "RES 3,C", "SET 0,A".
//
// cycles is the count of the instruction when no branch is taken (conditional jumps, calls and
// returns at their not-taken count); cycles_taken is the taken count of a conditional transfer
// (JR cc 12, JP cc 16, CALL cc 24, RET cc 20) and equals cycles for every other row. A row of
// the prefixed table counts the whole two-byte instruction (8, 16 with (HL), 12 for BIT b,(HL)).
#pragma once

#include <cstdint>

enum OTOperandKind : uint8_t {
    OT_OPND_NONE,
    OT_OPND_N8,
    OT_OPND_N16,
    OT_OPND_E8,   // relative jump displacement
    OT_OPND_A8,   // 0xFF00 + n
    OT_OPND_A16,
    OT_OPND_SE8,  // signed operand of ADD SP,e8 and LD HL,SP+e8
};

// How an instruction moves control; everything not listed here falls through (OT_KIND_NONE).
enum OTTransferKind : uint8_t {
    OT_KIND_NONE,
    OT_KIND_JUMP,           // JP a16, JR e8
    OT_KIND_JUMP_COND,      // JP cc,a16, JR cc,e8
    OT_KIND_CALL,           // CALL a16
    OT_KIND_CALL_COND,      // CALL cc,a16
    OT_KIND_RETURN,         // RET
    OT_KIND_RETURN_COND,    // RET cc
    OT_KIND_RETI,           // RETI
    OT_KIND_RST,            // RST n (the target is opcode AND 0x38)
    OT_KIND_JP_HL,          // JP HL
    OT_KIND_HALT,
    OT_KIND_STOP,
    OT_KIND_EI,
    OT_KIND_DI,
    OT_KIND_PREFIX,         // CB
    OT_KIND_UNDEFINED,
};

struct OTOpcodeInfo {
    const char* mnemonic;
    uint8_t length;        // bytes including the opcode (2 for every prefixed row)
    uint8_t cycles;        // not-taken count
    uint8_t cycles_taken;  // taken count of a conditional transfer, else cycles
    OTOperandKind operand;
    uint8_t kind;          // OTTransferKind
};

extern const OTOpcodeInfo ot_opcode_table[256];
extern const OTOpcodeInfo ot_cb_opcode_table[256];
