// The guest-listing assembler: turns listings (one line per guest instruction, placed at its
// bank:address) into bytes, checking every address the listing asserts, and builds the
// synthetic cartridge on which the listed code runs. The listing format is described in
// generated/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One listed line that places bytes: an instruction or a data directive.
struct AsmItem {
    uint16_t bank = 0;
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
    bool is_data = false;
    bool prefixed = false;   // instruction with the CB prefix; opcode is the second byte
    uint8_t opcode = 0;      // index into ot_opcode_table, or ot_cb_opcode_table when prefixed
    uint32_t operand = 0;    // the resolved operand: n8/n16/a16 value, a8 as 0xFF00 + n,
                             // e8 as the jump target, SP-relative as the signed byte
    std::string text;        // the instruction or directive as written
    std::string note;        // the line's comment, without the ';'
    std::string file;
    int line = 0;
    int routine = -1;        // index into AsmProgram::routines, -1 outside any routine
    int section = -1;        // index into AsmProgram::sections
    std::vector<std::string> labels;  // labels placed at this item's address, in listing order
    int alternative_group = -1;  // index into AsmProgram::alternative_groups, -1 outside .alt
    int alternative = 0;         // 0 for the first alternative of its group, 1 for the next ...
};

// Instruction forms that a listing could not decide between (.alt ... .or ... .endalt): every
// alternative stands at the same address and has the same length; the synthetic cartridge
// holds the first, and the translation carries all of them.
struct AsmAlternativeGroup {
    uint16_t bank = 0;
    uint16_t address = 0;
    uint32_t length = 0;      // of each alternative, in bytes
    int count = 0;            // alternatives
    std::string file;
    int line = 0;
};

// A native function: a single-entry routine (its name is its entry) or a body with several
// entry functions.
struct AsmRoutine {
    std::string name;
    bool is_body = false;
    std::string file;
    int line = 0;
    std::vector<size_t> items;        // indices into AsmProgram::items, in listing order
};

// An entry function: a stated guest address with its function name.
struct AsmEntry {
    std::string name;
    uint16_t bank = 0;
    uint16_t address = 0;
    int routine = -1;   // the routine or body it enters; -1 when stated but not listed
    bool reconstructed = false;  // its code was written from the routine's known steps
    std::string file;
    int line = 0;
};

struct AsmSymbol {
    std::string name;
    uint32_t value = 0;
    uint16_t bank = 0;     // for labels: the bank of the address
    bool is_label = false;
};

struct AsmSection {
    uint16_t bank = 0;
    uint16_t start = 0;
    uint32_t end = 0;      // one past the last byte placed
    std::string file;
    int line = 0;
};

struct AsmProgram {
    std::vector<AsmItem> items;
    std::vector<AsmRoutine> routines;
    std::vector<AsmEntry> entries;
    std::vector<AsmSymbol> symbols;
    std::vector<AsmSection> sections;
    std::vector<AsmAlternativeGroup> alternative_groups;
};

struct AsmSource {
    std::string name;   // file name used in messages
    std::string text;
};

// Assembles the sources as one program (labels are shared between them). A source may include
// another file (`.include "names.inc"`, relative to the including file); each file is read once
// per program, so every listing can include the names file. Every problem is
// appended to errors as one "file:line: message" line; returns true when there is none.
bool asm_assemble(const std::vector<AsmSource>& sources, AsmProgram* program,
                  std::vector<std::string>* errors);

// Reads the files and assembles them; an unreadable file is reported as "cannot read <path>".
bool asm_assemble_files(const std::vector<std::string>& paths, AsmProgram* program,
                        std::vector<std::string>* errors);

// Encodes one instruction written with numeric operands (a jump target is an address) as if it
// stood at address. Returns false with a message when no instruction form matches.
bool asm_encode(const std::string& text, uint16_t address, std::vector<uint8_t>* bytes,
                std::string* error);

// The text of an instruction decoded from bytes by the instruction tables, in the tables'
// spelling with operands as "0x.." ("LD BC,0x1234", "JR NZ,0x0150" for a jump at address).
std::string asm_disassemble(const uint8_t* bytes, size_t length, uint16_t address);

// The address an entry-function name states: func_XXXX (bank 0), func_BB_XXXX, rst_NN,
// int_vblank ... int_joypad, ot_main. False for any other name.
bool asm_entry_name_address(const std::string& name, uint16_t* bank, uint16_t* address);

// Synthetic cartridge ------------------------------------------------------------------------

// The byte everywhere nothing was placed: an undefined opcode, which the interpreter reports
// ("Executed unused opcode 0xD3") if execution ever reaches it.
constexpr uint8_t ASM_TRAP_BYTE = 0xD3;

struct AsmCartData {
    uint16_t bank = 0;
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
};

struct AsmCartHeader {
    std::string title = "SYNTHETIC";  // 0x134-0x143
    uint8_t color_flag = 0x00;        // 0x143
    uint8_t cart_type = 0x12;         // 0x147: bank controller with cartridge RAM, no battery
    uint8_t ram_size_code = 0x03;     // 0x149: four 8 KB banks
    int min_banks = 2;                // image size in 16 KB banks, at least this many
};

// Lays out the listed items and the supplied data at their bank:address, writes the header
// bytes 0x134-0x14F and fills everything else with ASM_TRAP_BYTE. The image holds a power of
// two of banks covering the highest bank used. Fails with one line when supplied data overlaps
// listed bytes or the header, or lies outside its bank.
bool asm_build_cartridge(const AsmProgram& program, const std::vector<AsmCartData>& data,
                         const AsmCartHeader& header, std::vector<uint8_t>* image,
                         std::string* error);
