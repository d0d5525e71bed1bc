// The guest-listing assembler: every instruction form against encodings written out here by
// opcode structure, the checks that guard the stated addresses, and the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/opcodes.h"
#include "tools/asm/asm.h"

namespace {

// One assembler input line and the bytes it must become. The expected bytes are written here
// rather than taken from the assembler, so a mistake in its tables can't confirm itself. The
// coverage tests read bytes[0] or bytes[1], so a case in those lists needs at least one byte, or
// two when it is prefixed.
struct EncodingCase {
    std::string text;
    std::vector<uint8_t> bytes;
};

// Byte vectors are compared as text so that a failed check prints readable hex. Each byte is
// followed by a space, the last one too, so literals compared with this result must end in a
// space, as "20 FD " does. An empty vector gives an empty string.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two digits, the space and the terminating zero fill the four characters exactly.
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

// The expected encoding of every instruction form, built from the regular structure of the
// opcode map: register fields in bits 0-2 and 3-5, register pairs in bits 4-5, condition codes
// in bits 3-4. All instructions are taken to stand at 0x0150.
std::vector<EncodingCase> plain_cases() {
    // The position in this array is the value of the three-bit register field, so the order must
    // not change. Field 6 is no register but the byte in memory at HL.
    const char* r8[8] = {"b", "c", "d", "e", "h", "l", "(hl)", "a"};
    const char* rp[4] = {"bc", "de", "hl", "sp"};
    // Push and pop use the same two-bit field as the other pair instructions, but its value 3
    // means AF here instead of SP, hence a second table.
    const char* rp_stack[4] = {"bc", "de", "hl", "af"};
    // The index is the condition field. "c" here means carry set, while the same letter in r8 is
    // register C; the mnemonic tells the assembler which one is meant.
    const char* cc[4] = {"nz", "z", "nc", "c"};
    // The trailing comma or space is part of each spelling, because the operand is appended
    // directly. Add, adc and sbc name A, the other five leave it out.
    const char* alu[8] = {"add a,", "adc a,", "sub ", "sbc a,", "and ", "xor ", "or ", "cp "};
    std::vector<EncodingCase> cases;
    auto add = [&](const std::string& text, std::vector<uint8_t> bytes) { cases.push_back({text, bytes}); };

    // The destination goes into bits 3-5 and the source into bits 0-2: for d = 2 and s = 7 the
    // text is "ld d,a" and the byte is 0x40 | 0x10 | 0x07 = 0x57.
    for (int d = 0; d < 8; d++) {
        for (int s = 0; s < 8; s++) {
            // With both fields at 6 the formula gives 0x76. The irregular list below supplies
            // "halt" for that byte, so coverage stays complete.
            if (d == 6 && s == 6) continue;  // that slot is HALT
            add(std::string("ld ") + r8[d] + "," + r8[s], {(uint8_t)(0x40 | d << 3 | s)});
        }
        add(std::string("inc ") + r8[d], {(uint8_t)(0x04 | d << 3)});
        add(std::string("dec ") + r8[d], {(uint8_t)(0x05 | d << 3)});
        // The (hl) row is included here as well: d = 6 gives "ld (hl),0x5a" as 36 5A, a store of a
        // constant without going through A.
        add(std::string("ld ") + r8[d] + ",0x5a", {(uint8_t)(0x06 | d << 3), 0x5A});
    }
    for (int op = 0; op < 8; op++) {
        for (int s = 0; s < 8; s++) add(std::string(alu[op]) + r8[s], {(uint8_t)(0x80 | op << 3 | s)});
        // The immediate form of an operation keeps the same operation number in bits 3-5: op = 7
        // gives "cp 0xa5" as FE A5.
        add(std::string(alu[op]) + "0xa5", {(uint8_t)(0xC6 | op << 3), 0xA5});
        // The restart address is op * 8, built here as two hex digits. For op = 5 the first digit
        // is "0123"[2] = '2' and the odd op adds '8', giving "rst 0x28" and the byte 0xC7 | 0x28 =
        // 0xEF.
        add("rst 0x" + std::string(1, "0123"[op / 2]) + (op % 2 ? "8" : "0"), {(uint8_t)(0xC7 | op << 3)});
    }
    for (int p = 0; p < 4; p++) {
        // 16-bit operands are stored low byte first, so 0x1234 appears as 34 12. The two halves
        // differ so that a swapped order is noticed.
        add(std::string("ld ") + rp[p] + ",0x1234", {(uint8_t)(0x01 | p << 4), 0x34, 0x12});
        add(std::string("inc ") + rp[p], {(uint8_t)(0x03 | p << 4)});
        add(std::string("dec ") + rp[p], {(uint8_t)(0x0B | p << 4)});
        add(std::string("add hl,") + rp[p], {(uint8_t)(0x09 | p << 4)});
        add(std::string("pop ") + rp_stack[p], {(uint8_t)(0xC1 | p << 4)});
        add(std::string("push ") + rp_stack[p], {(uint8_t)(0xC5 | p << 4)});
    }
    for (int c = 0; c < 4; c++) {
        // Relative targets: 0x0150 + 2 + 0x10 forward and 0x0150 + 2 - 0x12 backward.
        add(std::string("jr ") + cc[c] + ",0x0162", {(uint8_t)(0x20 | c << 3), 0x10});
        // The displacement counts from the end of the two-byte jump, 0x0152. Reaching 0x0140 needs
        // -18, which is 0xEE as a signed byte.
        add(std::string("jr ") + cc[c] + ",0x0140", {(uint8_t)(0x20 | c << 3), 0xEE});
        add(std::string("jp ") + cc[c] + ",0x4321", {(uint8_t)(0xC2 | c << 3), 0x21, 0x43});
        add(std::string("call ") + cc[c] + ",0x4321", {(uint8_t)(0xC4 | c << 3), 0x21, 0x43});
        add(std::string("ret ") + cc[c], {(uint8_t)(0xC0 | c << 3)});
    }
    // The forms that follow no field pattern.
    const EncodingCase irregular[] = {
        {"nop", {0x00}},           {"ld (bc),a", {0x02}},     {"rlca", {0x07}},
        {"ld (0xc123),sp", {0x08, 0x23, 0xC1}},               {"ld a,(bc)", {0x0A}},
        {"rrca", {0x0F}},          {"stop", {0x10, 0x00}},    {"ld (de),a", {0x12}},
        {"rla", {0x17}},           {"jr 0x0152", {0x18, 0x00}},
        {"jr 0x01d1", {0x18, 0x7F}}, {"jr 0x00d2", {0x18, 0x80}},
        {"ld a,(de)", {0x1A}},     {"rra", {0x1F}},           {"ld (hl+),a", {0x22}},
        {"daa", {0x27}},           {"ld a,(hl+)", {0x2A}},    {"cpl", {0x2F}},
        {"ld (hl-),a", {0x32}},    {"scf", {0x37}},           {"ld a,(hl-)", {0x3A}},
        {"ccf", {0x3F}},           {"halt", {0x76}},          {"jp 0x4321", {0xC3, 0x21, 0x43}},
        {"ret", {0xC9}},           {"call 0x4321", {0xCD, 0x21, 0x43}},
        {"reti", {0xD9}},          {"ldh (0x44),a", {0xE0, 0x44}},
        {"ldh (c),a", {0xE2}},     {"add sp,-2", {0xE8, 0xFE}},
        {"jp hl", {0xE9}},         {"ld (0xc123),a", {0xEA, 0x23, 0xC1}},
        {"ldh a,(0x44)", {0xF0, 0x44}},                      {"ldh a,(c)", {0xF2}},
        {"di", {0xF3}},            {"ld hl,sp+5", {0xF8, 0x05}},
        {"ld sp,hl", {0xF9}},      {"ld a,(0xc123)", {0xFA, 0x23, 0xC1}},
        {"ei", {0xFB}},
    };
    // The three "jr" entries in this list test displacement 0 and both limits: from 0x0152, 0x01D1
    // is +127 (0x7F) and 0x00D2 is -128 (0x80). With the loops above, the list reaches each
    // defined opcode except the 0xCB prefix; the coverage test fails if an entry that alone
    // supplies an opcode is dropped.
    for (const EncodingCase& c : irregular) cases.push_back(c);
    return cases;
}

// Builds the second-byte map of the 0xCB prefix: for each of eight operands, eight shifts and
// three bit operations on eight bits, so 8 * (8 + 24) = 256 cases with no second byte repeated.
std::vector<EncodingCase> prefixed_cases() {
    const char* r8[8] = {"b", "c", "d", "e", "h", "l", "(hl)", "a"};
    const char* shifts[8] = {"rlc", "rrc", "rl", "rr", "sla", "sra", "swap", "srl"};
    const char* bit_ops[3] = {"bit", "res", "set"};
    std::vector<EncodingCase> cases;
    for (int r = 0; r < 8; r++) {
        // The shifts take the lowest quarter of the map, with the operation in bits 3-5: "swap a"
        // is op 6 and r 7, giving CB 37.
        for (int op = 0; op < 8; op++)
            cases.push_back({std::string(shifts[op]) + " " + r8[r], {0xCB, (uint8_t)(op << 3 | r)}});
        // Bits 6-7 select the operation, and value 0 belongs to the shifts, hence kind + 1. "set
        // 3,(hl)" has kind 2, b 3 and r 6: 0xC0 | 0x18 | 0x06 = 0xDE.
        for (int kind = 0; kind < 3; kind++)
            for (int b = 0; b < 8; b++)
                cases.push_back({std::string(bit_ops[kind]) + " " + std::to_string(b) + "," + r8[r],
                                 {0xCB, (uint8_t)((kind + 1) << 6 | b << 3 | r)}});
    }
    return cases;
}

// First bytes to which the processor assigns no instruction. The coverage test takes them out of
// the expected set and also requires the interpreter's table to mark them undefined. The first of
// them, 0xD3, is the filler byte the cartridge test looks for.
const uint8_t UNDEFINED_OPCODES[11] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};

// Checks one case in both directions. The address 0x0150 must be the same in each call here and in
// the case texts, because relative jumps are written with absolute targets. An ASSERT leaves only
// this helper, so the calling loop goes on to the next case.
void expect_encoding(const EncodingCase& c) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(asm_encode(c.text, 0x0150, &bytes, &error)) << c.text << ": " << error;
    EXPECT_EQ(hex(bytes), hex(c.bytes)) << c.text;

    // Decoded back by the interpreter's tables: the same length, and the decoded text
    // assembles to the same bytes.
    bool prefixed = bytes[0] == 0xCB;
    // A prefixed instruction is looked up by its second byte. The length in that table counts the
    // prefix too, since it is compared with the size of the whole encoding.
    const OTOpcodeInfo& info = prefixed ? ot_cb_opcode_table[bytes[1]] : ot_opcode_table[bytes[0]];
    EXPECT_EQ(info.length, bytes.size()) << c.text << " decodes as " << info.mnemonic;
    // The decoded text may be spelled differently from c.text, so the round trip compares bytes
    // and not strings.
    std::string decoded = asm_disassemble(bytes.data(), bytes.size(), 0x0150);
    std::vector<uint8_t> again;
    ASSERT_TRUE(asm_encode(decoded, 0x0150, &again, &error)) << decoded << ": " << error;
    EXPECT_EQ(hex(again), hex(bytes)) << c.text << " decodes as " << decoded;
}

// Besides checking each case, this proves that the case list is complete. The first bytes must
// form exactly the set of 256 - 11 undefined - 1 prefix = 244 opcodes, so both a forgotten opcode
// and a case that claims an undefined one fail.
TEST(AsmEncoding, every_plain_opcode_encodes_as_its_structure_says_and_decodes_back) {
    std::vector<EncodingCase> cases = plain_cases();
    std::set<uint8_t> covered;
    for (const EncodingCase& c : cases) {
        expect_encoding(c);
        covered.insert(c.bytes[0]);
    }
    std::set<uint8_t> expected;
    for (int op = 0; op < 256; op++) expected.insert((uint8_t)op);
    for (uint8_t op : UNDEFINED_OPCODES) expected.erase(op);
    // 0xCB alone is no instruction; the next test covers what follows it.
    expected.erase(0xCB);
    EXPECT_EQ(covered, expected);
    for (uint8_t op : UNDEFINED_OPCODES) EXPECT_EQ(ot_opcode_table[op].kind, OT_KIND_UNDEFINED) << (int)op;
}

TEST(AsmEncoding, every_prefixed_opcode_encodes_as_its_structure_says_and_decodes_back) {
    std::vector<EncodingCase> cases = prefixed_cases();
    std::set<uint8_t> covered;
    for (const EncodingCase& c : cases) {
        expect_encoding(c);
        covered.insert(c.bytes[1]);
    }
    // The set holds uint8_t values, so a size of 256 already means that each second byte occurred.
    // No expected set has to be built.
    EXPECT_EQ(covered.size(), 256u);
}

// Checks the input side only: these spellings are accepted besides the plain ones, in either
// letter case and with free spacing. Numbers may be decimal (40 is 0x28), "$" hex, "%" binary or
// sums, and a full 0xFFxx address is cut to its low byte. A lone "$" is the instruction's own
// address, so "jr $" needs 0x0150 - 0x0152 = -2, or 0xFE.
TEST(AsmEncoding, other_spellings_in_use_give_the_same_bytes) {
    const EncodingCase cases[] = {
        {"LD A , ( HL )", {0x7E}},        {"ldi a,(hl)", {0x2A}},       {"ld a,(hli)", {0x2A}},
        {"ldd (hl),a", {0x32}},           {"ld (hld),a", {0x32}},       {"jp (hl)", {0xE9}},
        {"ld a,(c)", {0xF2}},             {"ld (0xff00+c),a", {0xE2}},  {"ldh a,(0xff44)", {0xF0, 0x44}},
        {"ldh (0xff80),a", {0xE0, 0x80}}, {"rst 28h", {0xEF}},          {"rst $28", {0xEF}},
        {"rst 40", {0xEF}},               {"add b", {0x80}},            {"cp a,0x10", {0xFE, 0x10}},
        {"stop 0", {0x10, 0x00}},         {"ldhl sp,-1", {0xF8, 0xFF}}, {"ld hl,sp-1", {0xF8, 0xFF}},
        {"ld a,-1", {0x3E, 0xFF}},        {"ld bc,%1010", {0x01, 0x0A, 0x00}},
        {"ld de,$c000+0x10", {0x11, 0x10, 0xC0}},               {"jr $", {0x18, 0xFE}},
    };
    for (const EncodingCase& c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(asm_encode(c.text, 0x0150, &bytes, &error)) << c.text << ": " << error;
        EXPECT_EQ(hex(bytes), hex(c.bytes)) << c.text;
    }
}

// The values lie just past a limit where there is one: 0x01D2 is 128 bytes from 0x0152 and 0x00D1
// is -129, while a signed byte holds -128 to 127. "db 1" is refused because asm_encode takes
// instructions, not data.
TEST(AsmEncoding, impossible_instructions_are_refused_with_the_reason) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"jr 0x01d2", "jump target 0x01D2 is 128 bytes away, out of reach"},
        {"jr nz,0x00d1", "jump target 0x00D1 is -129 bytes away, out of reach"},
        {"ld a,0x100", "8-bit value 256 is out of range"},
        {"ld bc,0x10000", "16-bit value 65536 is out of range"},
        {"ldh a,(0xfe00)", "high-page address 65024 is out of range"},
        {"add sp,128", "signed offset 128 is out of range"},
        {"ld (bc),b", "no instruction form matches 'ld (bc),b'"},
        {"rst 0x29", "no instruction form matches 'rst 0x29'"},
        {"bit 8,a", "no instruction form matches 'bit 8,a'"},
        {"ld a,(hl),b", "no instruction form matches 'ld a,(hl),b'"},
        {"jp somewhere", "undefined symbol 'somewhere'"},
        {"ld a,0x1g", "cannot read the number '0x1g'"},
        {"db 1", "no instruction form matches 'db 1'"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(asm_encode(c.text, 0x0150, &bytes, &error)) << c.text;
        // The whole message is compared, including the decimal form of the value (0xfe00 is
        // reported as 65024), so a change of wording in the assembler has to be made here too.
        EXPECT_EQ(error, c.message) << c.text;
    }
}

// Listings -----------------------------------------------------------------------------------

std::vector<std::string> assemble_errors(const std::vector<AsmSource>& sources) {
    AsmProgram program;
    std::vector<std::string> errors;
    bool ok = asm_assemble(sources, &program, &errors);
    // Return value and error list must agree in both directions: a failure without a message or a
    // success with one fails here, whatever the calling test compares. The program itself is
    // dropped, as the callers want only the messages.
    EXPECT_EQ(ok, errors.empty());
    return errors;
}

// Each case is a tiny set of listings with one kind of mistake. In the first, "ld a,0x01" fills
// 0200-0201 and "nop" fills 0202, so the next instruction falls at 0203 while its anchor says
// 0204.
TEST(AsmListing, each_broken_listing_fails_with_its_file_line_and_reason) {
    const struct {
        const char* what;
        // The order of the sources matters: when two files collide, the later one is blamed and
        // the message points back to the earlier one.
        std::vector<AsmSource> sources;
        // The complete list in the order of reporting, which is not sorted by file: for one body
        // name in two banks, the duplicate in b.lst comes before the naming error in a.lst.
        // Follow-on messages count too, so an extra one fails the case.
        std::vector<std::string> errors;
    } cases[] = {
        {"an instruction off its anchor",
         {{"a.lst", ".section 00:0200\nfunc_0200:\n@0200 ld a,0x01\n@0202 nop\n@0204 ret\n"}},
         {"a.lst:5: instruction starts at 00:0203, not at the anchored address 00:0204"}},
        {"an anchor in the middle of an instruction",
         {{"a.lst", ".section 01:4000\nfunc_01_4000:\n ld hl,0x1234\n@4002 ret\n"}},
         {"a.lst:4: instruction starts at 01:4003, not at the anchored address 01:4002"}},
        {"data off its anchor",
         {{"a.lst", ".section 00:0200\nfunc_0200:\n rst 0x28\n@0202 .dw func_0200\n"}},
         {"a.lst:4: data starts at 00:0201, not at the anchored address 00:0202"}},
        {"an entry whose name states another address",
         {{"a.lst", ".section 00:0200\n nop\nfunc_0200:\n ret\n"}},
         {"a.lst:2: instruction outside a routine (start one with an entry label or .body)",
          "a.lst:3: label func_0200 is at 00:0201, but its name states 00:0200"}},
        {"two sections placing the same byte",
         {{"a.lst", ".section 00:0200\nfunc_0200:\n ld a,0x01\n ret\n"},
          {"b.lst", ".section 00:0202\nfunc_0202:\n ret\n nop\n"}},
         {"b.lst:3: sections overlap: 00:0202 is already taken by a.lst:4"}},
        {"a routine running into the next stated entry",
         {{"a.lst", ".entry func_0203\n.section 00:0200\nfunc_0200:\n ld a,0x01\n ld b,0x02\n ret\n"}},
         {"a.lst:5: routine func_0200 runs into the stated entry func_0203 at 00:0203"}},
        {"a body overlapping a routine listed in another file",
         {{"a.lst", ".body body_0200\n.section 00:0200\nfunc_0200:\n jp 0x0300\n nop\n nop\n.end\n"},
          {"b.lst", ".section 00:0204\nfunc_0204:\n ret\n"}},
         {"b.lst:3: sections overlap: 00:0204 is already taken by a.lst:6"}},
        {"a section outside its bank",
         {{"a.lst", ".section 01:3ff0\n"}, {"b.lst", ".section 00:4000\n"}},
         {"a.lst:1: section address 01:3FF0 is outside bank 01 (0x4000-0x7FFF)",
          "b.lst:1: section address 00:4000 is outside bank 00 (0x0000-0x3FFF)"}},
        {"bytes past the end of the bank",
         {{"a.lst", ".section 00:3ffe\nfunc_3ffe:\n nop\n jp 0x0000\n"}},
         {"a.lst:4: bytes run past the end of bank 00 (0x3FFF)"}},
        {"code before a section", {{"a.lst", "func_0200:\n ret\n"}},
         {"a.lst:1: code, data or label before any .section", "a.lst:2: code, data or label before any .section"}},
        {"a label defined twice",
         {{"a.lst", ".section 00:0200\nfunc_0200:\nloop:\n jr loop\nloop:\n ret\n"}},
         {"a.lst:5: 'loop' is already defined at a.lst:3"}},
        {"a name given by .equ in two files",
         {{"names.inc", ".equ game_state, 0xff9b\n"}, {"b.lst", ".equ game_state, 0xff9c\n"}},
         {"b.lst:1: 'game_state' is already defined at names.inc:1"}},
        {"a label with the name of a value",
         {{"a.lst", ".equ loop, 3\n.section 00:0200\nfunc_0200:\nloop:\n ret\n"}},
         {"a.lst:4: 'loop' is already defined at a.lst:1"}},
        {"a body outside the home bank named like a home-bank body",
         {{"a.lst", ".body body_4000\n.section 02:4000\nfunc_02_4000:\n ret\n.end\n"}},
         {"a.lst:1: body body_4000 begins at 02:4000 (a.lst:4), so it is named body_02_4000"}},
        {"a body named for another bank",
         {{"a.lst", ".body body_01_4000\n.section 02:4000\nfunc_02_4000:\n ret\n.end\n"}},
         {"a.lst:1: body body_01_4000 begins at 02:4000 (a.lst:4), so it is named body_02_4000"}},
        {"a body named for another address",
         {{"a.lst", ".body body_0200\n.section 00:0204\nfunc_0204:\n ret\n.end\n"}},
         {"a.lst:1: body body_0200 begins at 00:0204 (a.lst:4), so it is named body_0204"}},
        {"one body name in two banks",
         {{"a.lst", ".body body_4000\n.section 01:4000\nfunc_01_4000:\n ret\n.end\n"},
          {"b.lst", ".body body_4000\n.section 02:4000\nfunc_02_4000:\n ret\n.end\n"}},
         {"b.lst:1: body body_4000 is already defined at a.lst:1",
          "a.lst:1: body body_4000 begins at 01:4000 (a.lst:4), so it is named body_01_4000",
          "b.lst:1: body body_4000 begins at 02:4000 (b.lst:4), so it is named body_02_4000"}},
        {"one function name twice",
         {{"a.lst", ".body body_01_4000\n.section 01:4000\nfunc_01_4000:\n ret\n.end\n"},
          {"b.lst", ".section 01:4100\nfunc_01_4100:\n ret\n.body body_01_4000\n.end\n"}},
         {"b.lst:4: body body_01_4000 is already defined at a.lst:1"}},
        {"an undefined symbol and a bad operand",
         {{"a.lst", ".section 00:0200\nfunc_0200:\n ld a,(game_state)\n ld (hl),0x1ff\n ret\n"}},
         {"a.lst:3: undefined symbol 'game_state'", "a.lst:4: 8-bit value 511 is out of range"}},
        {"an unknown directive and an unknown instruction",
         {{"a.lst", ".section 00:0200\nfunc_0200:\n.org 0x0300\n mov a,b\n"}},
         {"a.lst:3: unknown directive '.org'", "a.lst:4: no instruction form matches 'mov a,b'"}},
        {"an entry given an address its name contradicts",
         {{"a.lst", ".entry func_0300 00:0301\n.entry helper\n"}},
         {"a.lst:1: entry func_0300 is given 00:0301, but its name states 00:0300",
          "a.lst:2: .entry takes a routine name and, unless the name states it, BB:AAAA"}},
    };
    // No ASSERT here, so one wrong case doesn't hide the results of those after it.
    for (const auto& c : cases) {
        EXPECT_EQ(assemble_errors(c.sources), c.errors) << c.what;
    }
}

// Follows one listing through the three tables of the result: routines, entries that point into
// routines by index, and items that do the same.
TEST(AsmListing, a_listing_names_its_bodies_entries_and_items) {
    // The listing is laid out so that addresses can be counted by hand: ldh at 0200-0201, rst at
    // 0202, two words at 0203-0206, one byte at 0207, jr at 0208. Both words refer forward to
    // labels that come later and share one address, so each is stored as 08 02.
    const char* text =
        "; a body with two entries, a table after a restart, and a separate routine\n"
        ".equ game_state, 0xff99\n"
        ".entry func_0400\n"
        ".body body_0200\n"
        ".section 00:0200\n"
        "@0200 func_0200:\n"
        "        ldh a,(game_state)\n"
        "        rst 0x28            ; the table follows\n"
        "@0203   .dw func_0208, .second\n"
        "@0207   .db 0x01\n"
        "func_0208:\n"
        ".second:\n"
        "        jr .second          ; chosen: waits for an interrupt\n"
        ".end\n"
        ".section 01:4000\n"
        "func_01_4000:\n"
        "        call func_0400\n"
        "        .db \"AB\", -1\n";
    AsmProgram program;
    std::vector<std::string> errors;
    // The streamed errors[0] is evaluated only when the assertion fails, so the empty vector of a
    // successful run is never indexed.
    ASSERT_TRUE(asm_assemble({{"t.lst", text}}, &program, &errors)) << errors[0];

    // The two entry labels between .body and .end belong to a single routine named after the body.
    // A label outside such a pair starts a routine of its own.
    ASSERT_EQ(program.routines.size(), 2u);
    EXPECT_EQ(program.routines[0].name, "body_0200");
    EXPECT_TRUE(program.routines[0].is_body);
    EXPECT_EQ(program.routines[1].name, "func_01_4000");
    EXPECT_FALSE(program.routines[1].is_body);

    // `routine` is an index into program.routines. It is -1 for an entry that is only stated by
    // .entry and has no code in these listings.
    struct Expected {
        std::string name;
        uint16_t bank, address;
        int routine;
    };
    const Expected entries[] = {{"func_0400", 0, 0x0400, -1},
                                {"func_0200", 0, 0x0200, 0},
                                {"func_0208", 0, 0x0208, 0},
                                {"func_01_4000", 1, 0x4000, 1}};
    // The stated entry comes first, then the labels in listing order. The local label .second is
    // not among them, although it has the same address as func_0208.
    ASSERT_EQ(program.entries.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(program.entries[i].name, entries[i].name);
        EXPECT_EQ(program.entries[i].bank, entries[i].bank) << entries[i].name;
        EXPECT_EQ(program.entries[i].address, entries[i].address) << entries[i].name;
        EXPECT_EQ(program.entries[i].routine, entries[i].routine) << entries[i].name;
    }

    // An item is one instruction or one data directive, not one byte: the .dw with two words is a
    // single item of four bytes, and the string with the -1 behind it one of three.
    struct Item {
        uint16_t bank, address;
        std::vector<uint8_t> bytes;
        bool is_data;
        int routine;
    };
    // The call in bank 1 gets its operand 00 04 from the address stated for func_0400, so a stated
    // entry can be called without being listed.
    const Item items[] = {
        {0, 0x0200, {0xF0, 0x99}, false, 0},
        {0, 0x0202, {0xEF}, false, 0},
        {0, 0x0203, {0x08, 0x02, 0x08, 0x02}, true, 0},
        {0, 0x0207, {0x01}, true, 0},
        {0, 0x0208, {0x18, 0xFE}, false, 0},
        {1, 0x4000, {0xCD, 0x00, 0x04}, false, 1},
        {1, 0x4003, {0x41, 0x42, 0xFF}, true, 1},
    };
    // Stops the test before the loop and the checks below index items that may not exist.
    ASSERT_EQ(program.items.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(program.items[i].bank, items[i].bank) << i;
        EXPECT_EQ(program.items[i].address, items[i].address) << i;
        EXPECT_EQ(hex(program.items[i].bytes), hex(items[i].bytes)) << i;
        EXPECT_EQ(program.items[i].is_data, items[i].is_data) << i;
        EXPECT_EQ(program.items[i].routine, items[i].routine) << i;
    }
    // The note is the text behind the semicolon without the space after it. The opening comment
    // line of the listing belongs to no instruction and makes no item.
    EXPECT_EQ(program.items[1].note, "the table follows");
    EXPECT_EQ(program.items[4].note, "chosen: waits for an interrupt");
    // Labels on lines of their own are collected and attached to the next item, global and local
    // ones together in their order.
    EXPECT_EQ(program.items[4].labels, (std::vector<std::string>{"func_0208", ".second"}));
    EXPECT_EQ(program.items[4].operand, 0x0208u);  // a relative jump carries its target
}

TEST(AsmListing, labels_are_shared_between_files_and_local_labels_stay_in_their_routine) {
    // Both routines define .loop, which would be a duplicate if local labels were not kept per
    // routine. The jump to shared_exit crosses into a file that is read later, so it can be filled
    // in only once both are known.
    std::vector<AsmSource> sources = {
        {"a.lst", ".section 00:0200\nfunc_0200:\n.loop:\n dec a\n jr nz,.loop\n jp shared_exit\n"},
        {"b.lst", ".section 00:0300\nfunc_0300:\n.loop:\n jr .loop\nshared_exit:\n ret\n"},
    };
    AsmProgram program;
    std::vector<std::string> errors;
    ASSERT_TRUE(asm_assemble(sources, &program, &errors)) << errors[0];
    ASSERT_EQ(program.items.size(), 5u);
    // The jr stands at 0201 behind the one-byte "dec a" and ends at 0203, so the way back to 0200
    // is -3, or 0xFD.
    EXPECT_EQ(hex(program.items[1].bytes), "20 FD ");          // back to 0x0200
    EXPECT_EQ(hex(program.items[2].bytes), "C3 02 03 ");       // shared_exit at 0x0302
    EXPECT_EQ(hex(program.items[3].bytes), "18 FE ");          // its own .loop at 0x0300
}

// Defining a name twice with .equ is an error, as the broken listings above show, so assembling
// two listings that include the same file succeeds only if its second inclusion adds nothing.
TEST(AsmListing, the_names_file_is_read_once_however_many_listings_include_it) {
    std::string dir = ::testing::TempDir() + "/otasm_include";
    // The listings are given the subdirectory in their names, so that "../names.inc" has to be
    // resolved from the listing's directory and not from the one the test runs in. Only the names
    // file is really written; the listing texts are passed in memory.
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/bank00").c_str()), 0);
    FILE* f = std::fopen((dir + "/names.inc").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(".equ game_state, 0xff9b\n.equ LCDC, 0xff40\n", f);
    std::fclose(f);
    std::vector<AsmSource> sources = {
        {dir + "/bank00/a.lst", ".include \"../names.inc\"\n.section 00:0200\nfunc_0200:\n ldh a,(game_state)\n ret\n"},
        {dir + "/bank00/b.lst", ".include \"../names.inc\"\n.section 00:0300\nfunc_0300:\n ldh (LCDC),a\n ret\n"},
    };
    AsmProgram program;
    std::vector<std::string> errors;
    ASSERT_TRUE(asm_assemble(sources, &program, &errors)) << errors[0];
    EXPECT_EQ(hex(program.items[0].bytes), "F0 9B ");
    // Index 2 is the first item of b.lst, after the two of a.lst: items of several sources stand
    // in one list in source order.
    EXPECT_EQ(hex(program.items[2].bytes), "E0 40 ");

    // Emptied so that the count below covers only the failing call.
    errors.clear();
    EXPECT_FALSE(asm_assemble({{dir + "/bank00/c.lst", ".include \"missing.inc\"\n"}}, &program, &errors));
    ASSERT_EQ(errors.size(), 1u);
    // The message gives the path after joining it to the listing's directory, not the short form
    // written in the directive.
    EXPECT_EQ(errors[0], dir + "/bank00/c.lst:1: cannot read the included file " + dir + "/bank00/missing.inc");
}

// The mark belongs to the entry label above it and not to the routine: func_0200 and func_0201
// share one body, yet only the second is marked.
TEST(AsmListing, a_reconstructed_routine_is_marked_on_its_entry) {
    const char* text =
        ".body body_0200\n"
        ".section 00:0200\n"
        "func_0200:\n"
        "        ret\n"
        "func_0201:\n"
        ".reconstructed\n"
        "        ret\n"
        ".end\n"
        ".section 00:0300\n"
        "func_0300:\n"
        ".reconstructed\n"
        "        ret\n";
    AsmProgram program;
    std::vector<std::string> errors;
    ASSERT_TRUE(asm_assemble({{"r.lst", text}}, &program, &errors)) << errors[0];
    ASSERT_EQ(program.entries.size(), 3u);
    EXPECT_FALSE(program.entries[0].reconstructed);
    EXPECT_TRUE(program.entries[1].reconstructed);
    EXPECT_TRUE(program.entries[2].reconstructed);

    errors.clear();
    // With no entry label before it the directive has nothing to mark, so it is an error instead
    // of being ignored.
    EXPECT_FALSE(asm_assemble({{"r.lst", ".reconstructed\n"}}, &program, &errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "r.lst:1: .reconstructed stands after the entry label of the routine it marks");
}

// The two alternatives split the same five bytes differently, 2 + 3 against 3 + 2, so their second
// instructions start at 0202 and 0203. Equal total length is what lets the code after them keep
// one address whichever is chosen.
TEST(AsmListing, alternatives_share_their_address_and_the_cartridge_holds_the_first) {
    const char* text =
        ".section 00:0200\n"
        "func_0200:\n"
        "@0200 .alt\n"
        "        ld a,0x0a\n"
        "        ld (0x0000),a\n"
        ".or\n"
        "@0200   ld hl,0x0000\n"
        "        ld (hl),0x0a\n"
        ".endalt\n"
        "@0205   ret\n";
    AsmProgram program;
    std::vector<std::string> errors;
    ASSERT_TRUE(asm_assemble({{"alt.lst", text}}, &program, &errors)) << errors[0];
    ASSERT_EQ(program.alternative_groups.size(), 1u);
    EXPECT_EQ(program.alternative_groups[0].count, 2);
    // The length in bytes of one alternative, not the sum of both.
    EXPECT_EQ(program.alternative_groups[0].length, 5u);
    struct Placed {
        uint16_t address;
        int alternative;
        std::vector<uint8_t> bytes;
    };
    // Both alternatives stay in the item list, so addresses repeat and go back to 0200 at the
    // second one. Code that walks the items must not expect them to rise steadily.
    std::vector<Placed> expected = {{0x0200, 0, {0x3E, 0x0A}}, {0x0202, 0, {0xEA, 0x00, 0x00}},
                                    {0x0200, 1, {0x21, 0x00, 0x00}}, {0x0203, 1, {0x36, 0x0A}},
                                    {0x0205, 0, {0xC9}}};
    ASSERT_EQ(program.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(program.items[i].address, expected[i].address) << i;
        EXPECT_EQ(program.items[i].alternative, expected[i].alternative) << i;
        // The group number tells whether an item is part of alternatives. The alternative number
        // can't, because the closing ret carries 0 just like the items of the first alternative.
        EXPECT_EQ(program.items[i].alternative_group, i < 4 ? 0 : -1) << i;
        EXPECT_EQ(hex(program.items[i].bytes), hex(expected[i].bytes)) << i;
    }
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(asm_build_cartridge(program, {}, AsmCartHeader(), &image, &error)) << error;
    // The second iterator is exclusive, so this reads 0200-0205: the first alternative and the ret
    // behind it. In bank 0 the offset in the image equals the address.
    EXPECT_EQ(hex(std::vector<uint8_t>(image.begin() + 0x200, image.begin() + 0x206)), "3E 0A EA 00 00 C9 ");
}

TEST(AsmListing, alternatives_that_do_not_fit_are_refused_with_file_and_line) {
    const std::string head = ".section 00:0200\nfunc_0200:\n";
    const struct {
        const char* what;
        std::string text;
        // A refused line adds no bytes, so a label or data inside an alternative also brings a
        // length error for that alternative (0 bytes against 1). Length errors point at the .or
        // that opens the alternative, a missing .or at the .endalt.
        std::vector<std::string> errors;
    } cases[] = {
        {"a longer second alternative", head + ".alt\n ld a,0x0a\n.or\n ld hl,0x0000\n.endalt\n",
         {"x.lst:5: alternative 2 is 3 bytes long, the first 2"}},
        {"a shorter third alternative", head + ".alt\n ld a,b\n.or\n ld a,c\n.or\n nop\n nop\n.endalt\n",
         {"x.lst:7: alternative 3 is 2 bytes long, the first 1"}},
        {"one alternative only", head + ".alt\n nop\n.endalt\n", {"x.lst:5: alternatives need at least one .or"}},
        {".or without .alt", head + " nop\n.or\n", {"x.lst:4: .or without .alt"}},
        {".endalt without .alt", head + ".endalt\n", {"x.lst:3: .endalt without .alt"}},
        {"alternatives left open", head + ".alt\n nop\n.or\n halt\n", {"x.lst:3: .alt without .endalt"}},
        {"alternatives inside alternatives", head + ".alt\n nop\n.alt\n",
         {"x.lst:5: .alt inside alternatives opened at x.lst:3", "x.lst:3: .alt without .endalt"}},
        {"a label inside", head + ".alt\n nop\n.or\n.x: nop\n.endalt\n",
         {"x.lst:6: labels stand outside .alt ... .endalt", "x.lst:5: alternative 2 is 0 bytes long, the first 1"}},
        {"data inside", head + ".alt\n nop\n.or\n .db 0\n.endalt\n",
         {"x.lst:6: only instructions stand between .alt and .endalt",
          "x.lst:5: alternative 2 is 0 bytes long, the first 1"}},
        {"outside a routine", ".section 00:0200\n.alt\n", {"x.lst:2: .alt stands inside a routine"}},
        {"an anchor off the address", head + "@0201 .alt\n nop\n.or\n halt\n.endalt\n",
         {"x.lst:3: alternatives start at 00:0200, not at the anchored address 00:0201"}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure in this pass of the loop, so the checks below
        // needn't repeat it.
        SCOPED_TRACE(c.what);
        AsmProgram program;
        std::vector<std::string> errors;
        EXPECT_FALSE(asm_assemble({{"x.lst", c.text}}, &program, &errors));
        EXPECT_EQ(errors, c.errors);
    }
}

// Synthetic cartridge ------------------------------------------------------------------------

AsmProgram small_program() {
    // The program shared by the cartridge tests. It places code at both extremes they need:
    // 0100-0103 just below the header, and 7FFE-7FFF, the last two bytes of bank 3, with bank 2
    // left empty.
    AsmProgram program;
    std::vector<std::string> errors;
    const char* text =
        ".section 00:0100\not_main:\n nop\n jp 0x0150\n"
        ".section 03:7ffe\nfunc_03_7ffe:\n jr func_03_7ffe\n";
    // ASSERT_TRUE can't be used here, because it returns without a value and this function returns
    // the program.
    EXPECT_TRUE(asm_assemble({{"c.lst", text}}, &program, &errors));
    return program;
}

TEST(AsmCartridge, listed_code_and_data_sit_at_their_bank_address_with_the_trap_byte_elsewhere) {
    // Raw data is handed over separately from the listing, in banks and at addresses that the
    // listed code leaves free.
    std::vector<AsmCartData> data = {{1, 0x4000, {0x11, 0x22}}, {0, 0x0200, {0x33}}};
    std::vector<uint8_t> image;
    std::string error;
    AsmCartHeader header;
    header.title = "LISTINGS";
    ASSERT_TRUE(asm_build_cartridge(small_program(), data, header, &image, &error)) << error;

    // The size follows the highest bank in use and not the number of banks filled: bank 2 holds
    // nothing but is still present.
    ASSERT_EQ(image.size(), 4u * 0x4000);  // bank 3 used: four banks
    // Offsets in the image are bank * 0x4000 plus the distance from the start of the bank: 03:7FFE
    // becomes 0xC000 + 0x3FFE = 0xFFFE, and 01:4000 becomes 0x4000.
    std::vector<std::pair<size_t, uint8_t>> placed = {
        {0x0100, 0x00}, {0x0101, 0xC3}, {0x0102, 0x50}, {0x0103, 0x01},  // ot_main
        {0xFFFE, 0x18}, {0xFFFF, 0xFE},                                    // 03:7FFE
        {0x4000, 0x11}, {0x4001, 0x22}, {0x0200, 0x33},                    // data
    };
    std::set<size_t> header_bytes;
    // The builder fills the header itself, so these bytes are exempt from the filler check; some
    // of them are checked one by one at the end.
    for (size_t a = 0x134; a < 0x150; a++) header_bytes.insert(a);
    for (size_t i = 0; i < image.size(); i++) {
        bool is_placed = false;
        for (auto& p : placed)
            if (p.first == i) {
                EXPECT_EQ(image[i], p.second) << std::hex << i;
                is_placed = true;
            }
        if (!is_placed && !header_bytes.count(i)) {
            // 0xD3 is an undefined opcode, so execution that strays out of the listed code meets
            // it at once and doesn't slide on. ASSERT is used because a wrong filler would
            // otherwise report a failure for thousands of bytes.
            ASSERT_EQ(image[i], 0xD3) << std::hex << i;
        }
    }
    EXPECT_EQ(std::string((const char*)&image[0x134], 8), "LISTINGS");
    EXPECT_EQ(image[0x147], 0x12);  // bank controller with cartridge RAM
    // The size code counts doublings of 32 KB: 1 is two times 32 KB, which matches the four banks
    // of 16 KB above.
    EXPECT_EQ(image[0x148], 0x01);  // 64 KB
    EXPECT_EQ(image[0x149], 0x03);  // 32 KB of cartridge RAM
    uint8_t sum = 0;
    // The header checksum as the console's start-up code computes it: from 0, subtract each byte
    // and 1 more, modulo 256. The range ends at 0x14C, just before the byte that stores the sum.
    for (size_t a = 0x134; a <= 0x14C; a++) sum = (uint8_t)(sum - image[a] - 1);
    EXPECT_EQ(image[0x14D], sum);
}

// Each piece of data is tried against the same small program. The message names the first byte in
// conflict, not the start of the data: sixteen bytes from 03:7FF0 are free up to 7FFD and meet the
// listed jump at 7FFE.
TEST(AsmCartridge, data_that_collides_or_strays_is_refused) {
    const struct {
        AsmCartData data;
        const char* error;
    } cases[] = {
        {{0, 0x0102, {0x00}}, "data at 00:0102 overlaps listed code"},
        {{3, 0x7FF0, std::vector<uint8_t>(0x10, 0)}, "data at 03:7FFE overlaps listed code"},
        {{1, 0x3FFF, {0x00}}, "data at 01:3FFF (1 bytes) lies outside bank 01"},
        {{0, 0x3FFF, {0x00, 0x00}}, "data at 00:3FFF (2 bytes) lies outside bank 00"},
        {{0, 0x0140, {0x00}}, "data at 00:0140 covers the cartridge header (0x0134-0x014F)"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_FALSE(asm_build_cartridge(small_program(), {c.data}, AsmCartHeader(), &image, &error));
        EXPECT_EQ(error, c.error);
    }
    std::vector<uint8_t> image;
    std::string error;
    // This needs two pieces of data, so it stands outside the table. Bank 2 holds no listed code,
    // which leaves the other data as the only thing to collide with.
    EXPECT_FALSE(asm_build_cartridge(small_program(), {{2, 0x4000, {1}}, {2, 0x4000, {2}}}, AsmCartHeader(),
                                     &image, &error));
    EXPECT_EQ(error, "data at 02:4000 overlaps other data");
}

#ifdef OTASM_BINARY
// Runs the command-line tool as a separate process, to show that an assembler error reaches the
// user as text and as a failing exit status. It is built only when OTASM_BINARY gives the tool's
// path.
TEST(AsmTool, a_broken_listing_fails_the_tool_with_its_message) {
    std::string dir = ::testing::TempDir();
    std::string listing = dir + "/otasm_broken.lst";
    FILE* f = std::fopen(listing.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(".section 00:0200\nfunc_0200:\n@0201 ret\n", f);
    std::fclose(f);
    // popen reads only standard output, so 2>&1 is needed to catch messages written to standard
    // error as well.
    std::string command = std::string(OTASM_BINARY) + " -o " + dir + "/otasm_broken.rom " + listing + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    // The size limits only one read. A longer line arrives in pieces, which the loop joins again.
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    int status = pclose(p);
    // pclose returns the wait status and not the plain exit code, so it is only compared with
    // zero.
    EXPECT_NE(status, 0);
    // The full output is compared, so the tool must print this one message, with the listing's
    // path as it was given, and nothing else.
    EXPECT_EQ(output, listing + ":3: instruction starts at 00:0200, not at the anchored address 00:0201\n");
    std::remove(listing.c_str());
}
#endif

}  // namespace
