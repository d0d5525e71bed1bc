// The guest-listing assembler. Two passes: the first places every line and checks the addresses
// the listing asserts, the second resolves operands and encodes. Instruction forms come from the
// interpreter's own opcode tables, so the assembler cannot drift from what the machine runs.
#include "tools/asm/asm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "runtime/core/opcodes.h"

namespace {

// Instruction forms --------------------------------------------------------------------------

enum OperandShape {
    SHAPE_LITERAL,     // register, condition or register-indirect: "A", "NZ", "(HL+)", "(C)"
    SHAPE_NUMBER,      // a numeric literal of the form itself: restart vector, bit number
    SHAPE_VALUE,       // bare value slot: n8, n16, e8, a16 (JP/CALL), e8 of ADD SP
    SHAPE_INDIRECT,    // (a8), (a16)
    SHAPE_SP_OFFSET,   // SP+e8
};

// One operand of a table form, with only the field its shape names filled in. The three value
// shapes carry no data here, because how a value is checked and encoded comes from the operand
// kind in the form's table row.
struct FormOperand {
    OperandShape shape;
    std::string literal;  // SHAPE_LITERAL
    uint32_t number = 0;  // SHAPE_NUMBER
};

struct Form {
    std::string mnemonic;
    std::vector<FormOperand> operands;
    uint8_t opcode;
    bool prefixed;
    // Points at the table row itself, not a copy; encode() reads the operand kind and the STOP
    // kind through it.
    const OTOpcodeInfo* info;
};

// Splits at separators that stand outside parentheses and double quotes, so `"a,b",3` gives two
// parts. The parts keep their quotes and blanks. There is one part more than there are splits:
// empty text gives one empty part, and a trailing separator an empty last one.
std::vector<std::string> split_top_level(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '(') depth++;
        if (!quoted && c == ')') depth--;
        if (!quoted && depth == 0 && c == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

std::string trim(const std::string& s) {
    // A string of blanks alone makes b meet e and gives "". The casts to unsigned char matter
    // because isspace is undefined for negative char values.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b])) b++;
    while (e > b && std::isspace((unsigned char)s[e - 1])) e--;
    return s.substr(b, e - b);
}

std::string upper(std::string s) {
    for (char& c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

// Drops blanks inside the text too, so "SP + 4" and "SP+4" reach classify() and evaluate() alike.
std::string without_spaces(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::isspace((unsigned char)c)) out += c;
    return out;
}

// Breaks a table mnemonic into parts that can be compared: "JR NZ,e8" becomes JR with the literal
// NZ and a value slot. Operands are compared exactly and untrimmed, so a blank after a comma in
// the table would turn a slot into a literal. The row is kept by address and has to outlive the
// form.
Form parse_form(const OTOpcodeInfo& info, uint8_t opcode, bool prefixed) {
    Form form;
    form.opcode = opcode;
    form.prefixed = prefixed;
    form.info = &info;
    std::string text = info.mnemonic;
    size_t space = text.find(' ');
    form.mnemonic = text.substr(0, space);
    if (space == std::string::npos) return form;
    for (const std::string& op : split_top_level(text.substr(space + 1), ',')) {
        FormOperand fo;
        if (op == "n8" || op == "n16" || op == "e8" || op == "a16" || op == "a8") {
            fo.shape = SHAPE_VALUE;
        } else if (op == "(a8)" || op == "(a16)") {
            fo.shape = SHAPE_INDIRECT;
        } else if (op == "SP+e8") {
            fo.shape = SHAPE_SP_OFFSET;
        } else if (std::isdigit((unsigned char)op[0])) {
            fo.shape = SHAPE_NUMBER;
            // A trailing H marks hexadecimal: "28H" is read as 0x28, while a plain "7" is read as
            // decimal.
            bool hex = op.back() == 'H';
            fo.number = (uint32_t)std::stoul(hex ? op.substr(0, op.size() - 1) : op, nullptr,
                                             hex ? 16 : 10);
        } else {
            fo.shape = SHAPE_LITERAL;
            fo.literal = op;
        }
        form.operands.push_back(fo);
    }
    return form;
}

// Builds the list on first use and keeps it for the life of the program. encode() takes the first
// form that matches, so the order here, plain opcodes and then prefixed ones, is also the order of
// preference.
const std::vector<Form>& all_forms() {
    static const std::vector<Form> forms = [] {
        std::vector<Form> list;
        for (int i = 0; i < 256; i++) {
            const OTOpcodeInfo& info = ot_opcode_table[i];
            // The prefix byte is no instruction by itself; its second bytes come from the other
            // table below. Undefined opcodes get no form, so a listing can state them only as
            // data.
            if (info.kind == OT_KIND_PREFIX || info.kind == OT_KIND_UNDEFINED) continue;
            list.push_back(parse_form(info, (uint8_t)i, false));
        }
        for (int i = 0; i < 256; i++) list.push_back(parse_form(ot_cb_opcode_table[i], (uint8_t)i, true));
        return list;
    }();
    return forms;
}

// Expressions --------------------------------------------------------------------------------

struct SymbolEntry {
    // The address of a label, or the value of a constant.
    uint32_t value;
    // Not consulted when an expression is evaluated: a label in another bank resolves to its bare
    // address.
    uint16_t bank;
    bool is_label;
    // File and line of the first definition, quoted when a second one is refused.
    std::string file;
    int line;
};

struct EvalContext {
    // Borrowed, so the map has to outlive the context. During the first pass it is still growing,
    // and names defined further down are not in it yet.
    const std::map<std::string, SymbolEntry>* symbols;
    std::string scope;      // the routine that local ".name" labels belong to
    uint32_t here;          // the address of the line, for "$"
    bool strict;            // unknown symbols are errors (second pass) or 0 (first pass)
};

// Puts the routine's name before a local label: ".loop" in func_0200 is stored as
// "func_0200.loop", so another routine can have a ".loop" of its own.
std::string scoped_name(const std::string& name, const std::string& scope) {
    return name[0] == '.' ? scope + name : name;
}

// Reads 0x10, $10 and 10h as sixteen, %10 as two and 10 as ten. The h suffix needs a leading
// digit, so 0FFh is a number while FFh is left to be a symbol. On false, *value is untouched.
bool parse_number(const std::string& t, uint32_t* value) {
    std::string digits;
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        digits = t.substr(2), base = 16;
    } else if (t.size() > 1 && t[0] == '$') {
        digits = t.substr(1), base = 16;
    } else if (t.size() > 1 && t[0] == '%') {
        digits = t.substr(1), base = 2;
    } else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H') && std::isdigit((unsigned char)t[0])) {
        digits = t.substr(0, t.size() - 1), base = 16;
    } else {
        digits = t;
    }
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Digits are decoded as hexadecimal first and then held against the base, so "1F" without
        // a prefix fails here: 15 is not a decimal digit.
        if (d >= base) return false;
        v = v * base + d;
        // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // the 64-bit sum cannot wrap, however long the text.
        if (v > 0xFFFFFFFFull) return false;
    }
    *value = (uint32_t)v;
    return true;
}

// The dot counts, so ".loop" and "func_0200.loop" are each read as one token, while '+' and '-'
// end a token.
bool is_symbol_char(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '.'; }

// term (('+'|'-') term)*, where a term is an optional sign and a number, symbol or "$".
bool evaluate(const std::string& text, const EvalContext& ctx, int64_t* result, std::string* error) {
    std::string s = without_spaces(text);
    if (s.empty()) {
        *error = "missing value";
        return false;
    }
    size_t pos = 0;
    int64_t total = 0;
    int sign = 1;
    bool expect_term = true;
    while (pos < s.size()) {
        char c = s[pos];
        if (expect_term) {
            if (c == '+' || c == '-') {
                // Signs in a row multiply: "--5" flips twice and gives 5.
                if (c == '-') sign = -sign;
                pos++;
                continue;
            }
            size_t end = pos;
            // A '$' is the line's own address unless a hex digit follows it: "$-2" is two bytes
            // back from here, "$10" is the number 16.
            if (c == '$' && (pos + 1 >= s.size() || !std::isxdigit((unsigned char)s[pos + 1]))) {
                total += sign * (int64_t)ctx.here;
                pos++;
            } else {
                // Steps over the number prefix, which is not a symbol character and would
                // otherwise leave the token empty.
                if (c == '$' || c == '%') end++;
                while (end < s.size() && is_symbol_char(s[end])) end++;
                std::string token = s.substr(pos, end - pos);
                // A character that can begin no term, such as '*', gives an empty token. Without
                // this stop, pos would not advance and the loop would not end.
                if (token.empty()) {
                    *error = "cannot read the value '" + text + "'";
                    return false;
                }
                uint32_t v = 0;
                if (std::isdigit((unsigned char)token[0]) || token[0] == '$' || token[0] == '%') {
                    if (!parse_number(token, &v)) {
                        *error = "cannot read the number '" + token + "'";
                        return false;
                    }
                } else {
                    // The table is asked first, then the naming convention, so func_1234 resolves
                    // to 0x1234 even when no listing defines it. In the first pass a name known to
                    // neither leaves v at 0.
                    auto it = ctx.symbols->find(scoped_name(token, ctx.scope));
                    uint16_t bank, address;
                    if (it != ctx.symbols->end()) {
                        v = it->second.value;
                    } else if (asm_entry_name_address(token, &bank, &address)) {
                        // A routine named by the convention states its own address.
                        v = address;
                    } else if (ctx.strict) {
                        *error = "undefined symbol '" + token + "'";
                        return false;
                    }
                }
                total += sign * (int64_t)v;
                pos = end;
            }
            sign = 1;
            expect_term = false;
        } else {
            if (c != '+' && c != '-') {
                *error = "cannot read the value '" + text + "'";
                return false;
            }
            // The operator is not consumed: pos stays on it and the next turn reads it as the sign
            // of the term, so "5-3" is summed as 5 plus -3.
            expect_term = true;
        }
    }
    // Catches text that ends on an operator or is nothing but signs, such as "5+".
    if (expect_term) {
        *error = "cannot read the value '" + text + "'";
        return false;
    }
    *result = total;
    return true;
}

// Listing operands ---------------------------------------------------------------------------

struct ListOperand {
    // classify() does not produce SHAPE_NUMBER: a restart vector or bit number is written as a
    // plain expression, and encode() compares its value with the form's number.
    OperandShape shape;     // LITERAL, VALUE (a plain expression), INDIRECT, SP_OFFSET
    std::string literal;    // LITERAL, upper case and normalised
    std::string expr;       // VALUE, INDIRECT, SP_OFFSET
};

// Expects upper case. "C" stands for both the register and the carry condition; which one is meant
// follows from the form it matches. Since classify() asks this first, a symbol spelled like one of
// these names cannot be used as a lone operand.
bool is_register_literal(const std::string& u) {
    static const char* names[] = {"A", "B", "C", "D", "E", "H", "L", "AF", "BC", "DE", "HL", "SP",
                                  "NZ", "Z", "NC"};
    for (const char* n : names)
        if (u == n) return true;
    return false;
}

// Tests from the most specific shape to the least: register or condition, parentheses, SP offset,
// and then plain expression for whatever remains. Literals are taken from the upper-case copy,
// expressions from the text as written, because symbol names are case-sensitive.
ListOperand classify(const std::string& raw) {
    std::string s = without_spaces(raw);
    std::string u = upper(s);
    ListOperand op;
    if (is_register_literal(u)) {
        op.shape = SHAPE_LITERAL;
        op.literal = u;
        return op;
    }
    if (u.size() >= 2 && u.front() == '(' && u.back() == ')') {
        std::string inner = u.substr(1, u.size() - 2);
        if (inner == "HLI") inner = "HL+";
        if (inner == "HLD") inner = "HL-";
        // The high-page spellings through C fold to "(C)". The hex prefix is tested as "0X"
        // because the text is already in upper case.
        if (inner == "0XFF00+C" || inner == "$FF00+C" || inner == "FF00H+C") inner = "C";
        if (inner == "BC" || inner == "DE" || inner == "HL" || inner == "HL+" || inner == "HL-" ||
            inner == "C") {
            op.shape = SHAPE_LITERAL;
            op.literal = "(" + inner + ")";
            return op;
        }
        op.shape = SHAPE_INDIRECT;
        op.expr = s.substr(1, s.size() - 2);
        return op;
    }
    // The sign must follow directly, so a symbol that merely starts with SP falls through to a
    // plain value. The sign stays in the expression: "SP-2" leaves "-2".
    if (u.size() > 3 && u.compare(0, 2, "SP") == 0 && (u[2] == '+' || u[2] == '-')) {
        op.shape = SHAPE_SP_OFFSET;
        op.expr = s.substr(2);
        return op;
    }
    op.shape = SHAPE_VALUE;
    op.expr = s;
    return op;
}

struct ParsedInstruction {
    std::string mnemonic;
    std::vector<ListOperand> operands;
};

// Reads "mnemonic op,op" and folds the spellings in use onto the tables' spelling.
ParsedInstruction parse_instruction(const std::string& text) {
    // The rewrites below run in order and build on each other, so encode() needs to know only one
    // spelling of each instruction.
    ParsedInstruction p;
    std::string t = trim(text);
    size_t space = t.find_first_of(" \t");
    p.mnemonic = upper(t.substr(0, space));
    if (space != std::string::npos) {
        std::string rest = trim(t.substr(space));
        if (!rest.empty())
            for (const std::string& part : split_top_level(rest, ',')) p.operands.push_back(classify(part));
    }
    auto lit = [](const char* name) {
        ListOperand o;
        o.shape = SHAPE_LITERAL;
        o.literal = name;
        return o;
    };
    auto is_lit = [&](size_t i, const char* name) {
        return i < p.operands.size() && p.operands[i].shape == SHAPE_LITERAL && p.operands[i].literal == name;
    };
    // "LDI A,(HL)" becomes "LD A,(HL+)", and LDD gives "(HL-)" in the same way. Only an operand
    // that is exactly "(HL)" is changed.
    if (p.mnemonic == "LDI" || p.mnemonic == "LDD") {
        const char* hl = p.mnemonic == "LDI" ? "(HL+)" : "(HL-)";
        p.mnemonic = "LD";
        for (ListOperand& o : p.operands)
            if (o.shape == SHAPE_LITERAL && o.literal == "(HL)") o.literal = hl;
    }
    // "LDHL SP,5" becomes "LD HL,SP+5": the second operand's expression is moved into an SP
    // offset.
    if (p.mnemonic == "LDHL" && p.operands.size() == 2 && is_lit(0, "SP")) {
        ListOperand off;
        off.shape = SHAPE_SP_OFFSET;
        off.expr = p.operands[1].expr;
        p.mnemonic = "LD";
        p.operands = {lit("HL"), off};
    }
    if (p.mnemonic == "JP" && p.operands.size() == 1 && is_lit(0, "(HL)")) p.operands[0] = lit("HL");
    // Runs after classify() has folded "(0xFF00+C)" to "(C)", so "ld a,(0xFF00+c)" also arrives
    // here and becomes "LDH A,(C)".
    if (p.mnemonic == "LD" && (is_lit(0, "(C)") || is_lit(1, "(C)"))) p.mnemonic = "LDH";
    // "ADD 5" gets its implied A. "ADD HL,BC" and "ADD SP,4" already have two operands and are
    // left alone.
    if ((p.mnemonic == "ADD" || p.mnemonic == "ADC" || p.mnemonic == "SBC") && p.operands.size() == 1)
        p.operands.insert(p.operands.begin(), lit("A"));
    // The opposite of the step above: these forms are matched with one operand, so "SUB A,B" loses
    // its A. "AND A" has a single operand and keeps it.
    if ((p.mnemonic == "SUB" || p.mnemonic == "AND" || p.mnemonic == "XOR" || p.mnemonic == "OR" ||
         p.mnemonic == "CP") &&
        p.operands.size() == 2 && is_lit(0, "A"))
        p.operands.erase(p.operands.begin());
    if (p.mnemonic == "STOP" && p.operands.size() == 1 && p.operands[0].shape == SHAPE_VALUE)
        p.operands.clear();  // "STOP 0": the skipped byte is always written as 0x00
    return p;
}

// Encodes against the forms. With strict off, unknown symbols count as 0 and a numeric literal
// of a form (restart vector, bit number) matches any value; only the length is trusted then.
bool encode(const std::string& text, uint16_t address, const EvalContext& ctx, AsmItem* item,
            std::string* error) {
    // Takes the first form whose mnemonic, operand count and operand shapes agree. The item is
    // untouched if none matches, but a value that fails later leaves it partly rewritten, so its
    // bytes count only when the result is true.
    ParsedInstruction p = parse_instruction(text);
    for (const Form& form : all_forms()) {
        if (form.mnemonic != p.mnemonic || form.operands.size() != p.operands.size()) continue;
        bool match = true;
        // Index of the operand whose expression has to be encoded; it stays -1 when the opcode
        // says everything.
        int value_index = -1;
        for (size_t i = 0; i < form.operands.size() && match; i++) {
            const FormOperand& f = form.operands[i];
            const ListOperand& l = p.operands[i];
            switch (f.shape) {
            case SHAPE_LITERAL:
                match = l.shape == SHAPE_LITERAL && l.literal == f.literal;
                break;
            case SHAPE_NUMBER: {
                match = l.shape == SHAPE_VALUE;
                if (match) {
                    int64_t v = 0;
                    // A number that cannot be evaluated merely fails this form. For "rst 0x28" the
                    // forms are tried until one carries 0x28; "rst 0x29" runs out of forms and
                    // ends in the message at the bottom.
                    std::string ignored;
                    // The first pass only needs the length, which every value gives alike.
                    if (ctx.strict) match = evaluate(l.expr, ctx, &v, &ignored) && v == (int64_t)f.number;
                }
                break;
            }
            case SHAPE_VALUE:
            case SHAPE_INDIRECT:
            case SHAPE_SP_OFFSET:
                // Only the shape decides here. The range is checked after the form is chosen, so
                // an oversized value is reported as out of range and no further form is tried.
                match = l.shape == f.shape;
                value_index = (int)i;
                break;
            }
        }
        if (!match) continue;

        item->prefixed = form.prefixed;
        item->opcode = form.opcode;
        item->bytes.clear();
        if (form.prefixed) item->bytes.push_back(0xCB);
        item->bytes.push_back(form.opcode);
        // STOP takes two bytes, and the second is written as zero here rather than taken from the
        // listing.
        if (form.info->kind == OT_KIND_STOP) item->bytes.push_back(0x00);
        item->operand = 0;
        if (value_index < 0) return true;

        int64_t v = 0;
        if (!evaluate(p.operands[value_index].expr, ctx, &v, error)) {
            // In the first pass even a malformed expression counts as 0, since the length does not
            // depend on it; the second pass evaluates it again and reports it.
            if (ctx.strict) return false;
            v = 0;
        }
        char buf[96];
        auto range_error = [&](const char* what) {
            std::snprintf(buf, sizeof buf, "%s %lld is out of range", what, (long long)v);
            *error = buf;
            return false;
        };
        switch (form.info->operand) {
        case OT_OPND_N8:
            // The range covers signed and unsigned readings of a byte: -1 and 255 both encode as
            // 0xFF.
            if (ctx.strict && (v < -128 || v > 255)) return range_error("8-bit value");
            item->operand = (uint32_t)(v & 0xFF);
            item->bytes.push_back((uint8_t)v);
            break;
        case OT_OPND_N16:
        case OT_OPND_A16:
            if (ctx.strict && (v < -32768 || v > 0xFFFF)) return range_error("16-bit value");
            item->operand = (uint32_t)(v & 0xFFFF);
            // Low byte first, as the processor reads it: 0x1234 is stored as 34 12.
            item->bytes.push_back((uint8_t)v);
            item->bytes.push_back((uint8_t)(v >> 8));
            break;
        case OT_OPND_A8:
            // Takes the full address or just its low byte: 0xFF40 and 0x40 both encode as 0x40,
            // and both record the operand as 0xFF40.
            if (v >= 0xFF00 && v <= 0xFFFF) v -= 0xFF00;
            if (ctx.strict && (v < 0 || v > 0xFF)) return range_error("high-page address");
            item->operand = 0xFF00 + (uint32_t)(v & 0xFF);
            item->bytes.push_back((uint8_t)v);
            break;
        case OT_OPND_E8: {
            // The listing states the target and the encoding needs the distance from the end of
            // the two-byte instruction. From 0x0210 to 0x0200 it is 0x0200 - 0x0212 = -18, stored
            // as 0xEE. The reach is therefore from 126 bytes before the instruction's address to
            // 129 after it.
            int64_t disp = v - ((int64_t)address + 2);
            if (ctx.strict && (disp < -128 || disp > 127)) {
                std::snprintf(buf, sizeof buf, "jump target 0x%04llX is %lld bytes away, out of reach",
                              (long long)v, (long long)disp);
                *error = buf;
                return false;
            }
            item->operand = (uint32_t)(v & 0xFFFF);
            item->bytes.push_back((uint8_t)disp);
            break;
        }
        case OT_OPND_SE8:
            if (ctx.strict && (v < -128 || v > 127)) return range_error("signed offset");
            item->operand = (uint32_t)(v & 0xFF);
            item->bytes.push_back((uint8_t)v);
            break;
        default:
            break;
        }
        return true;
    }
    *error = "no instruction form matches '" + trim(text) + "'";
    return false;
}

// Listing lines ------------------------------------------------------------------------------

struct Line {
    enum Kind { NONE, INSTRUCTION, DATA_BYTES, DATA_WORDS } kind = NONE;
    std::string body;       // instruction text or directive arguments
    // The scope in force when the line was read. The second pass needs it to resolve ".loop"
    // within the same routine.
    std::string scope;
    // An index and not a pointer, because the items vector reallocates as it grows.
    size_t item = 0;        // index into the program's items when kind != NONE
};

// Reads "BB:AAAA", or just "AAAA" with the default bank when need_bank is false. Both parts are
// hexadecimal with or without 0x, so "10:4000" is bank 0x10. The outputs are written only on
// success, and whether the address suits the bank is left to the caller.
bool parse_bank_address(const std::string& text, bool need_bank, uint16_t default_bank, uint16_t* bank,
                        uint16_t* address) {
    std::string s = trim(text);
    size_t colon = s.find(':');
    uint32_t b = default_bank, a = 0;
    if (colon != std::string::npos) {
        std::string bt = s.substr(0, colon), at = s.substr(colon + 1);
        if (!parse_number(bt.size() > 2 && bt[0] == '0' && bt[1] == 'x' ? bt : "0x" + bt, &b)) return false;
        s = at;
    } else if (need_bank) {
        return false;
    }
    if (!parse_number(s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? s : "0x" + s, &a))
        return false;
    if (b > 0x1FF || a > 0xFFFF) return false;
    *bank = (uint16_t)b;
    *address = (uint16_t)a;
    return true;
}

std::string where(uint16_t bank, uint32_t address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02X:%04X", bank, address);
    return buf;
}

// A leading digit is refused because evaluate() would read the name as a number, and a lone dot
// because it names nothing. Dots elsewhere are accepted.
bool valid_label(const std::string& name) {
    if (name.empty() || std::isdigit((unsigned char)name[0])) return false;
    if (name[0] == '.' && name.size() < 2) return false;
    for (char c : name)
        if (!is_symbol_char(c)) return false;
    return true;
}

// Holds the state of one assembly. The order of calls matters: first_pass_line() for the lines of
// a source, close_file() after it, and once the sources are read, second_pass() and the checks.
// asm_assemble() resets the placement between sources, while symbols and the list of included
// files carry over, so listings can refer to one another's names.
struct Assembler {
    AsmProgram* program;
    std::vector<std::string>* errors;
    std::map<std::string, SymbolEntry> symbols;
    // The lines that placed an item, in reading order; the second pass walks these and not the
    // source text.
    std::vector<Line> lines;
    std::vector<std::string> line_scopes;

    // Placement state.
    bool placed = false;
    uint16_t bank = 0;
    uint32_t address = 0;
    // Index of the section being filled, or -1 before a source's first .section; routine works
    // alike, with -1 for code that belongs to no routine.
    int section = -1;
    int routine = -1;
    // While set, entry labels join the open body instead of starting routines, and a .section line
    // does not end it.
    bool in_body = false;
    std::string scope;
    std::vector<std::string> pending_labels;  // labels waiting for the next item at their address
    std::vector<std::string> included;         // files already read through .include
    // The open .alt group: its index, the alternative being read and the line that began it.
    int alt_group = -1;
    int alt_index = 0;
    int alt_line = 0;

    void error(const std::string& file, int line, const std::string& message) {
        errors->push_back(file + ":" + std::to_string(line) + ": " + message);
    }

    // Leaves scope as it is, so a local label that follows, for instance on data, is still named
    // after the last routine.
    void close_routine() {
        routine = -1;
        in_body = false;
    }

    void define(const std::string& name, uint32_t value, bool is_label, const std::string& file, int line) {
        // The first definition stands; a repeat is reported and dropped. A label takes the bank of
        // the current placement, so a caller defining one elsewhere has to switch bank first.
        // Constants are listed under bank 0.
        auto it = symbols.find(name);
        if (it != symbols.end()) {
            error(file, line, "'" + name + "' is already defined at " + it->second.file + ":" +
                                  std::to_string(it->second.line));
            return;
        }
        symbols[name] = SymbolEntry{value, bank, is_label, file, line};
        AsmSymbol s;
        s.name = name;
        s.value = value;
        s.bank = is_label ? bank : 0;
        s.is_label = is_label;
        program->symbols.push_back(s);
    }

    // The first address past the bank: the home bank fills 0x0000-0x3FFF, the others are seen at
    // 0x4000-0x7FFF.
    uint32_t bank_limit() const { return bank == 0 ? 0x4000 : 0x8000; }

    // A new item at the current address; checks that it stays inside the bank.
    size_t add_item(const std::string& file, int line_no, const std::string& text, const std::string& note,
                    bool is_data, size_t length) {
        AsmItem item;
        item.bank = bank;
        item.address = (uint16_t)address;
        item.is_data = is_data;
        item.text = trim(text);
        item.note = note;
        item.file = file;
        item.line = line_no;
        item.routine = routine;
        item.section = section;
        // Zeroes hold the place. The length settles the addresses of the lines after this one, and
        // the second pass fills in the real bytes.
        item.bytes.assign(length, 0);
        // The swap gives the waiting labels to this item and leaves the list empty for the next.
        item.labels.swap(pending_labels);
        item.alternative_group = alt_group;
        item.alternative = alt_group >= 0 ? alt_index : 0;
        size_t index = program->items.size();
        program->items.push_back(item);
        if (routine >= 0) program->routines[routine].items.push_back(index);
        // Ending exactly at the limit is allowed: two bytes at 0x3FFE end at 0x4000. After an
        // error the item stays placed and the address moves on, so later lines are still checked.
        if (address + length > bank_limit()) {
            error(file, line_no, "bytes run past the end of bank " + where(bank, 0).substr(0, 2) +
                                     (bank == 0 ? " (0x3FFF)" : " (0x7FFF)"));
        }
        address += (uint32_t)length;
        // The end is exclusive, one past the last byte placed.
        if (section >= 0) program->sections[section].end = address;
        return index;
    }

    // Peels the line from the outside in: note, "@" anchor, labels, then a directive or an
    // instruction. Placement happens last, when the address has been compared with the anchor and
    // the labels are bound to it. A line that fails is reported and reading goes on.
    void first_pass_line(const std::string& file, int line_no, std::string text) {
        std::string note;
        bool quoted = false;
        // A semicolon inside double quotes is text, so `.db "a;b"` keeps its string whole.
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '"') quoted = !quoted;
            if (text[i] == ';' && !quoted) {
                note = trim(text.substr(i + 1));
                text = text.substr(0, i);
                break;
            }
        }
        text = trim(text);
        if (text.empty()) return;

        bool anchored = false;
        uint16_t anchor_bank = 0, anchor_address = 0;
        if (text[0] == '@') {
            size_t end = text.find_first_of(" \t");
            std::string token = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            // An anchor only asserts an address and does not set one, so before a .section there
            // is nothing to compare it with.
            if (!placed) {
                error(file, line_no, "anchor before any .section");
                return;
            }
            // The bank may be left out: "@4010" in bank 2 means 02:4010.
            if (!parse_bank_address(token, false, bank, &anchor_bank, &anchor_address)) {
                error(file, line_no, "cannot read the anchor '@" + token + "'");
                return;
            }
            anchored = true;
            text = end == std::string::npos ? "" : trim(text.substr(end));
        }

        std::vector<std::string> labels;
        while (!text.empty()) {
            size_t end = text.find_first_of(" \t");
            std::string token = text.substr(0, end);
            // A label must be followed by a blank or the end of the line; in "a:nop" the colon is
            // not last and the text is left as an instruction. Several labels may share a line.
            if (token.size() < 2 || token.back() != ':') break;
            labels.push_back(token.substr(0, token.size() - 1));
            text = end == std::string::npos ? "" : trim(text.substr(end));
        }

        // Directives that do not place bytes.
        std::string word = upper(text.substr(0, text.find_first_of(" \t")));
        std::string args = text.size() > word.size() ? trim(text.substr(word.size())) : "";
        if (word == ".INCLUDE") {
            include_file(file, line_no, args);
            return;
        }
        if (word == ".RECONSTRUCTED") {
            mark_reconstructed(file, line_no);
            return;
        }
        if (alt_group >= 0 && !labels.empty()) {
            error(file, line_no, "labels stand outside .alt ... .endalt");
            return;
        }
        if (word == ".ALT" || word == ".OR" || word == ".ENDALT") {
            if (!labels.empty()) {
                error(file, line_no, "labels stand outside .alt ... .endalt");
                return;
            }
            // Only .alt may carry an anchor, and it has to agree with the address where the group
            // starts. The mismatch is reported, yet the directive below still takes effect, which
            // keeps the group's state in step.
            if (anchored && (word != ".ALT" || anchor_bank != bank || anchor_address != address)) {
                error(file, line_no, word != ".ALT" ? "an anchor stands on an instruction or on .alt"
                                                    : "alternatives start at " + where(bank, address) +
                                                          ", not at the anchored address " +
                                                          where(anchor_bank, anchor_address));
            }
            alternatives_line(file, line_no, word);
            return;
        } else if (alt_group >= 0 && (word == ".SECTION" || word == ".BODY" || word == ".END" ||
                                      word == ".ENTRY" || word == ".DB" || word == ".DW")) {
            error(file, line_no, "only instructions stand between .alt and .endalt");
            return;
        }
        if (word == ".SECTION") {
            uint16_t b, a;
            if (!parse_bank_address(args, true, 0, &b, &a)) {
                error(file, line_no, "cannot read the section address '" + args + "' (write BB:AAAA)");
                return;
            }
            // Bank 0 is placed in the lower half of the ROM window and the other banks in the
            // upper half.
            bool ok = b == 0 ? a < 0x4000 : (a >= 0x4000 && a < 0x8000);
            if (!ok) {
                error(file, line_no, "section address " + where(b, a) + " is outside bank " +
                                         where(b, 0).substr(0, 2) +
                                         (b == 0 ? " (0x0000-0x3FFF)" : " (0x4000-0x7FFF)"));
                return;
            }
            // A body may gather code from several sections, so only a plain routine ends here.
            if (!in_body) close_routine();
            // Labels still waiting belong to the old address and must not be attached to the first
            // item of the new section. Their symbols remain defined.
            pending_labels.clear();
            placed = true;
            bank = b;
            address = a;
            AsmSection s;
            s.bank = b;
            s.start = a;
            s.end = a;
            s.file = file;
            s.line = line_no;
            section = (int)program->sections.size();
            program->sections.push_back(s);
        } else if (word == ".BODY") {
            // Only the prefix and the characters are checked here. The address in the name is
            // compared in check_body_names(), because the first item is not placed yet.
            if (args.compare(0, 5, "body_") != 0 || !valid_label(args)) {
                error(file, line_no, "a body is named body_ and its first address ('" + args + "')");
                return;
            }
            // Each body becomes one native function: its name may stand only once.
            for (const AsmRoutine& other : program->routines) {
                if (other.is_body && other.name == args) {
                    // The repeated body is still opened after the report; otherwise its
                    // instructions would each be reported as standing outside a routine.
                    error(file, line_no, "body " + args + " is already defined at " + other.file + ":" +
                                             std::to_string(other.line));
                    break;
                }
            }
            close_routine();
            AsmRoutine r;
            r.name = args;
            r.is_body = true;
            r.file = file;
            r.line = line_no;
            routine = (int)program->routines.size();
            program->routines.push_back(r);
            in_body = true;
            // Local labels in a body share this one scope, even across its entry labels, so a
            // ".loop" may stand there only once.
            scope = r.name;
        } else if (word == ".END") {
            close_routine();
        } else if (word == ".ENTRY") {
            std::vector<std::string> parts;
            std::istringstream in(args);
            for (std::string p; in >> p;) parts.push_back(p);
            uint16_t b, a;
            // States an entry without placing a byte. A name that follows the convention gives the
            // address by itself; another name needs BB:AAAA. If both are present they must agree:
            // "func_05d8 00:05D8" passes and "func_05d8 00:05D9" is refused.
            bool named = !parts.empty() && asm_entry_name_address(parts[0], &b, &a);
            if (parts.size() == 2) {
                uint16_t gb, ga;
                if (!parse_bank_address(parts[1], true, 0, &gb, &ga)) {
                    error(file, line_no, "cannot read the entry address '" + parts[1] + "' (write BB:AAAA)");
                    return;
                }
                if (named && (gb != b || ga != a)) {
                    error(file, line_no, "entry " + parts[0] + " is given " + where(gb, ga) +
                                             ", but its name states " + where(b, a));
                    return;
                }
                b = gb, a = ga;
            } else if (parts.size() != 1 || !named) {
                error(file, line_no, ".entry takes a routine name and, unless the name states it, BB:AAAA");
                return;
            }
            AsmEntry e;
            e.name = parts[0];
            e.bank = b;
            e.address = a;
            e.file = file;
            e.line = line_no;
            program->entries.push_back(e);
            // define() takes the bank from the placement state. It is switched for this one call
            // and put back, so an entry in another bank does not move the code being placed.
            uint16_t saved = bank;
            bank = b;
            define(parts[0], a, true, file, line_no);
            bank = saved;
        } else if (word == ".EQU") {
            std::vector<std::string> parts = split_top_level(args, ',');
            if (parts.size() != 2 || !valid_label(trim(parts[0])) || trim(parts[0])[0] == '.') {
                error(file, line_no, ".equ takes a name and a value: .equ name, value");
                return;
            }
            // Strict although this is the first pass: a constant is settled here, so it can use
            // names defined above it but not those below.
            EvalContext ctx{&symbols, scope, address, true};
            int64_t v;
            std::string message;
            if (!evaluate(parts[1], ctx, &v, &message)) {
                error(file, line_no, message);
                return;
            }
            define(trim(parts[0]), (uint32_t)v, false, file, line_no);
        }

        bool places = !text.empty() && word != ".SECTION" && word != ".BODY" && word != ".END" &&
                      word != ".ENTRY" && word != ".EQU";
        // Constants, entries and .body need no address, so a file holding only .equ lines needs no
        // .section.
        if ((places || !labels.empty() || anchored) && !placed) {
            error(file, line_no, "code, data or label before any .section");
            return;
        }
        // The anchor is an assertion: after a mismatch the line is still placed at the running
        // address.
        if (anchored && (anchor_bank != bank || anchor_address != address)) {
            std::string what = places ? (word[0] == '.' ? "data" : "instruction") : "label";
            error(file, line_no, what + " starts at " + where(bank, address) + ", not at the anchored address " +
                                     where(anchor_bank, anchor_address));
        }

        for (const std::string& label : labels) {
            if (!valid_label(label)) {
                error(file, line_no, "'" + label + "' is not a label name");
                continue;
            }
            uint16_t eb, ea;
            // A label that follows the convention is an entry and must stand at the address it
            // states. Outside a body it also ends the routine before it and begins a new one;
            // inside a body it is a further way in. Other labels only become symbols.
            if (asm_entry_name_address(label, &eb, &ea)) {
                if (eb != bank || ea != address) {
                    error(file, line_no, "label " + label + " is at " + where(bank, address) +
                                             ", but its name states " + where(eb, ea));
                }
                if (!in_body) {
                    close_routine();
                    AsmRoutine r;
                    r.name = label;
                    r.file = file;
                    r.line = line_no;
                    routine = (int)program->routines.size();
                    program->routines.push_back(r);
                    // Set before define() below, so a local label later on the same line already
                    // belongs to the new routine.
                    scope = r.name;
                }
                AsmEntry e;
                e.name = label;
                e.bank = bank;
                e.address = (uint16_t)address;
                e.routine = routine;
                e.file = file;
                e.line = line_no;
                program->entries.push_back(e);
            }
            define(scoped_name(label, scope), address, true, file, line_no);
            // The item keeps the label as written, while the symbol table holds the scoped name.
            pending_labels.push_back(label);
        }

        if (!places) return;
        Line line;
        line.scope = scope;
        if (word == ".DB" || word == ".DW") {
            line.kind = word == ".DB" ? Line::DATA_BYTES : Line::DATA_WORDS;
            line.body = args;
            size_t length = 0;
            // Counts with the same split that the second pass uses to fill the bytes, so the two
            // must stay alike. `.db "AB",3` is three bytes: two characters and one value. A string
            // has no special meaning in .dw.
            for (const std::string& part : split_top_level(args, ',')) {
                std::string p = trim(part);
                if (line.kind == Line::DATA_BYTES && p.size() >= 2 && p.front() == '"' && p.back() == '"')
                    length += p.size() - 2;
                else
                    length += line.kind == Line::DATA_BYTES ? 1 : 2;
            }
            line.item = add_item(file, line_no, text, note, true, length);
        } else if (word[0] == '.') {
            error(file, line_no, "unknown directive '" + text.substr(0, word.size()) + "'");
            return;
        } else {
            line.kind = Line::INSTRUCTION;
            line.body = text;
            if (routine < 0) error(file, line_no, "instruction outside a routine (start one with an entry label or .body)");
            // Only the length of this trial encoding is used. Its bytes may be wrong, since labels
            // further down still count as 0.
            AsmItem probe;
            std::string message;
            EvalContext ctx{&symbols, scope, address, false};
            if (!encode(text, (uint16_t)address, ctx, &probe, &message)) {
                error(file, line_no, message);
                // An instruction that matches no form places nothing, so the address does not move
                // past it.
                return;
            }
            line.item = add_item(file, line_no, text, note, false, probe.bytes.size());
        }
        line.body = line.kind == Line::INSTRUCTION ? text : args;
        lines.push_back(line);
    }

    // Reads a named file in place of the .include line, once per program: the names file is
    // included by every listing.
    void include_file(const std::string& file, int line_no, const std::string& args) {
        if (args.size() < 2 || args.front() != '"' || args.back() != '"') {
            error(file, line_no, ".include takes a quoted file name: .include \"names.inc\"");
            return;
        }
        std::string name = args.substr(1, args.size() - 2);
        std::string path = name;
        size_t slash = file.find_last_of('/');
        // A relative name starts from the directory of the including file, not from the working
        // directory: "../names.inc" in "generated/bank00/x.lst" is "generated/names.inc".
        if (!name.empty() && name[0] != '/' && slash != std::string::npos) path = file.substr(0, slash + 1) + name;
        std::string key = normal_path(path);
        for (const std::string& seen : included)
            if (seen == key) return;
        // Recorded before the file is read, so a file that includes itself is not entered again,
        // and one that cannot be opened is reported once.
        included.push_back(key);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error(file, line_no, "cannot read the included file " + path);
            return;
        }
        std::string text;
        int n = 0;
        while (std::getline(in, text)) {
            n++;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            // The lines run in the includer's state: its section, routine and scope stay in force,
            // and changes made by the included file last after it. Messages name the included file
            // and its own line numbers.
            first_pass_line(path, n, text);
        }
    }

    // "a/b/../c" and "a/./c" name the same file as "a/c".
    static std::string normal_path(const std::string& path) {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream in(path);
        while (std::getline(in, part, '/')) {
            if (part.empty() || part == ".") continue;
            // Works on the text alone, without asking the file system. A ".." with no name left to
            // cancel is kept, so "../../a" stays as it is.
            if (part == ".." && !parts.empty() && parts.back() != "..") parts.pop_back();
            else parts.push_back(part);
        }
        std::string out = !path.empty() && path[0] == '/' ? "/" : "";
        for (size_t i = 0; i < parts.size(); i++) out += (i ? "/" : "") + parts[i];
        return out;
    }

    // .alt opens a group of same-length alternatives at the present address, .or starts the next
    // alternative at that same address, .endalt checks the lengths and moves past the group.
    void alternatives_line(const std::string& file, int line_no, const std::string& word) {
        if (word == ".ALT") {
            if (alt_group >= 0) {
                error(file, line_no, ".alt inside alternatives opened at " + file_line(alt_group));
                return;
            }
            if (routine < 0 || !placed) {
                error(file, line_no, ".alt stands inside a routine");
                return;
            }
            AsmAlternativeGroup g;
            g.bank = bank;
            g.address = (uint16_t)address;
            g.file = file;
            g.line = line_no;
            // From here add_item() tags each item with the group and its alternative, which lets
            // check_overlaps() accept several items at one address.
            alt_group = (int)program->alternative_groups.size();
            program->alternative_groups.push_back(g);
            alt_index = 0;
            alt_line = line_no;
            return;
        }
        if (alt_group < 0) {
            error(file, line_no, (word == ".OR" ? std::string(".or") : std::string(".endalt")) + " without .alt");
            return;
        }
        AsmAlternativeGroup& g = program->alternative_groups[alt_group];
        uint32_t length = address - g.address;
        // The first alternative sets the length the others must match. With the group at 0x4000
        // and the first alternative ending at 0x4003 the length is 3; .or returns to 0x4000, and
        // the next must also end at 0x4003.
        if (alt_index == 0) {
            g.length = length;
        } else if (length != g.length) {
            // Reported at the line that began the alternative, not at the one that closed it.
            error(file, alt_line, "alternative " + std::to_string(alt_index + 1) + " is " + std::to_string(length) +
                                      " bytes long, the first " + std::to_string(g.length));
        }
        if (word == ".OR") {
            alt_index++;
            alt_line = line_no;
            address = g.address;
            return;
        }
        if (alt_index == 0) error(file, line_no, "alternatives need at least one .or");
        g.count = alt_index + 1;
        // Continues after the first alternative's length even when another one differed, so the
        // lines below keep a definite address. The section's end is set again because add_item()
        // left it where the last alternative ended.
        address = g.address + g.length;
        if (section >= 0) program->sections[section].end = address;
        alt_group = -1;
    }

    std::string file_line(int group) const {
        const AsmAlternativeGroup& g = program->alternative_groups[group];
        return g.file + ":" + std::to_string(g.line);
    }

    // A file may not end inside alternatives.
    void close_file(const std::string& file) {
        if (alt_group < 0) return;
        error(file, program->alternative_groups[alt_group].line, ".alt without .endalt");
        // Dropped after the report so that the next source does not start inside the group, where
        // its labels would be refused.
        alt_group = -1;
    }

    // .reconstructed marks the routine of the last entry label: its code was written from the
    // known steps of the routine, not from its bytes.
    void mark_reconstructed(const std::string& file, int line_no) {
        // Searches backwards for the nearest entry of the open routine in this file. In a body
        // with several entries only the last one above the line is marked, and with no routine
        // open nothing matches.
        for (size_t i = program->entries.size(); i-- > 0;) {
            AsmEntry& e = program->entries[i];
            if (e.routine >= 0 && e.routine == routine && e.file == file) {
                e.reconstructed = true;
                return;
            }
        }
        error(file, line_no, ".reconstructed stands after the entry label of the routine it marks");
    }

    // Runs when every source has been read, so labels further down and in other listings have
    // their addresses.
    void second_pass() {
        for (const Line& line : lines) {
            AsmItem& item = program->items[line.item];
            EvalContext ctx{&symbols, line.scope, item.address, true};
            std::string message;
            if (line.kind == Line::INSTRUCTION) {
                // The lines after this one were placed by the first pass's length, so a different
                // one would shift every address behind it.
                size_t before = item.bytes.size();
                if (!encode(line.body, item.address, ctx, &item, &message)) {
                    error(item.file, item.line, message);
                } else if (item.bytes.size() != before) {
                    error(item.file, item.line, "instruction length changed between passes");
                }
                continue;
            }
            size_t pos = 0;
            for (const std::string& part : split_top_level(line.body, ',')) {
                std::string p = trim(part);
                if (line.kind == Line::DATA_BYTES && p.size() >= 2 && p.front() == '"' && p.back() == '"') {
                    // Starts at 1 and stops before the last character to leave out the quotes; the
                    // characters are stored as they are, one byte each.
                    for (size_t i = 1; i + 1 < p.size(); i++) item.bytes[pos++] = (uint8_t)p[i];
                    continue;
                }
                int64_t v = 0;
                if (!evaluate(p, ctx, &v, &message)) {
                    error(item.file, item.line, message);
                    // Skips the slot of the value that failed, so those after it still land in
                    // their own places.
                    pos += line.kind == Line::DATA_BYTES ? 1 : 2;
                    continue;
                }
                if (line.kind == Line::DATA_BYTES) {
                    if (v < -128 || v > 255) error(item.file, item.line, "byte value " + std::to_string(v) + " is out of range");
                    item.bytes[pos++] = (uint8_t)v;
                } else {
                    if (v < -32768 || v > 0xFFFF) error(item.file, item.line, "word value " + std::to_string(v) + " is out of range");
                    // Low byte first: `.dw 0x1234` stores 34 12.
                    item.bytes[pos++] = (uint8_t)v;
                    item.bytes[pos++] = (uint8_t)(v >> 8);
                }
            }
        }
    }

    // Two sections may not place bytes at the same bank:address.
    void check_overlaps() {
        // Sorts indices and leaves the items in place, because routines and lines refer to items
        // by index. The stable sort keeps reading order at equal addresses, so the later item is
        // the one reported.
        std::vector<size_t> order(program->items.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = i;
        const std::vector<AsmItem>& items = program->items;
        std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
            if (items[x].bank != items[y].bank) return items[x].bank < items[y].bank;
            return items[x].address < items[y].address;
        });
        std::vector<std::pair<int, int>> reported;
        size_t reach = 0;  // the item reaching furthest so far in this bank
        // Each item is compared with the one reaching furthest, not with its neighbour. If 16
        // bytes of data start at 0x4000 and single bytes sit at 0x4002 and 0x4008, the neighbour
        // test would miss the second.
        for (size_t k = 1; k < order.size(); k++) {
            const AsmItem& prev = items[order[reach]];
            const AsmItem& cur = items[order[k]];
            if (cur.bank != prev.bank) {
                reach = k;
                continue;
            }
            uint32_t prev_end = prev.address + (uint32_t)prev.bytes.size();
            bool other_alternative = cur.alternative_group >= 0 && cur.alternative_group == prev.alternative_group &&
                                     cur.alternative != prev.alternative;
            if (cur.address < prev_end && !cur.bytes.empty() && !other_alternative) {
                std::string a = prev.file + ":" + std::to_string(prev.line);
                std::string b = cur.file + ":" + std::to_string(cur.line);
                // One report for a pair of sections is enough; a section listed twice would
                // otherwise give a message for each of its lines.
                std::pair<int, int> key(prev.section, cur.section);
                bool seen = false;
                for (auto& r : reported)
                    if (r == key) seen = true;
                if (!seen) {
                    reported.push_back(key);
                    error(cur.file, cur.line, "sections overlap: " + where(cur.bank, cur.address) +
                                                  " is already taken by " + a);
                }
            }
            if (cur.address + cur.bytes.size() > prev_end) reach = k;
        }
    }

    // A body is named after the bank and address of its first listed line: body_AAAA in the
    // home bank, body_BB_AAAA in the others, so that bodies at one address in two banks differ.
    void check_body_names() {
        for (const AsmRoutine& r : program->routines) {
            // A body without items has no address to be named after.
            if (!r.is_body || r.items.empty()) continue;
            const AsmItem& first = program->items[r.items[0]];
            char want[32];
            // Lower-case digits, as in the entry names: a first line at 00:0028 asks for
            // body_0028, one at 02:4000 for body_02_4000. The first item in reading order counts,
            // not the one with the lowest address.
            if (first.bank == 0) std::snprintf(want, sizeof want, "body_%04x", first.address);
            else std::snprintf(want, sizeof want, "body_%02x_%04x", first.bank, first.address);
            if (r.name != want) {
                error(r.file, r.line, "body " + r.name + " begins at " + where(first.bank, first.address) +
                                          " (" + first.file + ":" + std::to_string(first.line) +
                                          "), so it is named " + want);
            }
        }
    }

    // A routine's bytes may not cover the address of an entry that is not its own.
    void check_run_into_entries() {
        // Compares each item of a routine with the entries of its bank. A three-byte instruction
        // at 0x05D6 covers 0x05D8, so an entry stated there and not belonging to that routine is
        // reported.
        for (const AsmItem& item : program->items) {
            if (item.routine < 0) continue;
            for (const AsmEntry& e : program->entries) {
                if (e.bank != item.bank || e.routine == item.routine) continue;
                if (e.address < item.address || e.address >= item.address + item.bytes.size()) continue;
                if (e.address == item.address && e.routine >= 0) continue;  // reported as an overlap
                error(item.file, item.line, "routine " + program->routines[item.routine].name +
                                                " runs into the stated entry " + e.name + " at " +
                                                where(e.bank, e.address));
            }
        }
    }
};

}  // namespace

// Recognises func_AAAA in the home bank, func_BB_AAAA in the others, rst_NN and a few fixed names.
// evaluate() relies on it for routines no listing defines, and the label check for comparing a
// name with its place. The outputs are written only when the result is true.
bool asm_entry_name_address(const std::string& name, uint16_t* bank, uint16_t* address) {
    auto hex = [](const std::string& s, size_t digits, uint32_t* v) {
        // The digit count is exact and capitals are refused, so func_05D8 and func_5d8 are
        // ordinary symbols that state no address.
        if (s.size() != digits) return false;
        for (char c : s)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        *v = (uint32_t)std::stoul(s, nullptr, 16);
        return true;
    };
    uint32_t a = 0, b = 0;
    if (name.compare(0, 5, "func_") == 0) {
        std::string rest = name.substr(5);
        // Four digits alone mean the home bank. func_4000 is refused, since an address in the
        // upper window says nothing without its bank; likewise func_00_4000 fails below because
        // bank 0 is excluded.
        if (hex(rest, 4, &a) && a < 0x4000) {
            *bank = 0;
            *address = (uint16_t)a;
            return true;
        }
        if (rest.size() == 7 && rest[2] == '_' && hex(rest.substr(0, 2), 2, &b) && hex(rest.substr(3), 4, &a) &&
            b != 0 && a >= 0x4000 && a < 0x8000) {
            *bank = (uint16_t)b;
            *address = (uint16_t)a;
            return true;
        }
        return false;
    }
    // The restart vectors are eight bytes apart from 0x00 to 0x38, so rst_28 is accepted and
    // rst_29 is not.
    if (name.compare(0, 4, "rst_") == 0 && hex(name.substr(4), 2, &a) && a <= 0x38 && a % 8 == 0) {
        *bank = 0;
        *address = (uint16_t)a;
        return true;
    }
    static const struct { const char* name; uint16_t address; } fixed[] = {
        {"int_vblank", 0x40}, {"int_lcd_stat", 0x48}, {"int_timer", 0x50},
        {"int_serial", 0x58}, {"int_joypad", 0x60},   {"ot_main", 0x100},
    };
    for (const auto& f : fixed) {
        if (name == f.name) {
            *bank = 0;
            *address = f.address;
            return true;
        }
    }
    return false;
}

bool asm_assemble(const std::vector<AsmSource>& sources, AsmProgram* program, std::vector<std::string>* errors) {
    *program = AsmProgram();
    // The caller's list may already hold messages; only those added from here on decide the
    // result.
    size_t errors_before = errors->size();
    Assembler as;
    as.program = program;
    as.errors = errors;
    for (const AsmSource& source : sources) {
        // Each file starts afresh: no section, no routine, no local-label scope.
        as.placed = false;
        as.section = -1;
        as.close_routine();
        as.scope.clear();
        std::istringstream in(source.text);
        std::string text;
        int line_no = 0;
        while (std::getline(in, text)) {
            line_no++;
            // Lines are split at the newline alone, so text with CRLF endings leaves a carriage
            // return to remove.
            if (!text.empty() && text.back() == '\r') text.pop_back();
            as.first_pass_line(source.name, line_no, text);
        }
        as.close_file(source.name);
    }
    // The checks follow the second pass and run even after errors, so one call reports as much as
    // it can. The program is left filled in when the result is false.
    as.second_pass();
    as.check_overlaps();
    as.check_run_into_entries();
    as.check_body_names();
    return errors->size() == errors_before;
}

bool asm_assemble_files(const std::vector<std::string>& paths, AsmProgram* program, std::vector<std::string>* errors) {
    std::vector<AsmSource> sources;
    bool ok = true;
    // Reads every path before assembling, so all unreadable files are named in one call. In that
    // case nothing is assembled and *program is not touched.
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            errors->push_back("cannot read " + path);
            ok = false;
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        // The path becomes the source's name, from which messages and relative .include names are
        // formed.
        sources.push_back(AsmSource{path, text.str()});
    }
    if (!ok) return false;
    return asm_assemble(sources, program, errors);
}

// Encodes one instruction without a listing. With no symbols, operands can use numbers, "$" and
// names that state their address; another name is an error. "jr $" gives 18 FE at any address, the
// distance being -2. *bytes is written only on success.
bool asm_encode(const std::string& text, uint16_t address, std::vector<uint8_t>* bytes, std::string* error) {
    static const std::map<std::string, SymbolEntry> no_symbols;
    EvalContext ctx{&no_symbols, "", address, true};
    AsmItem item;
    if (!encode(text, address, ctx, &item, error)) return false;
    *bytes = item.bytes;
    return true;
}

// Writes the instruction at bytes[0] with its operand as a number. The length is what is available
// and may exceed the instruction; if it falls short, the mnemonic comes back with its placeholder
// still in it.
std::string asm_disassemble(const uint8_t* bytes, size_t length, uint16_t address) {
    if (length == 0) return "";
    const OTOpcodeInfo* info = &ot_opcode_table[bytes[0]];
    const uint8_t* operand = bytes + 1;
    if (info->kind == OT_KIND_PREFIX) {
        if (length < 2) return "CB";
        return ot_cb_opcode_table[bytes[1]].mnemonic;
    }
    std::string text = info->mnemonic;
    char value[16] = "";
    size_t need = info->length;
    if (length < need) return text;
    switch (info->operand) {
    case OT_OPND_N8: std::snprintf(value, sizeof value, "0x%02X", operand[0]); break;
    case OT_OPND_N16:
    case OT_OPND_A16: std::snprintf(value, sizeof value, "0x%04X", operand[0] | operand[1] << 8); break;
    case OT_OPND_A8: std::snprintf(value, sizeof value, "0xFF%02X", operand[0]); break;
    case OT_OPND_E8:
        // The displacement is signed and counted from the end of the two-byte instruction: EE at
        // 0x0210 gives 0x0212 - 18 = 0x0200. The cast to 16 bits wraps at the ends of the address
        // space. Stating the target lets encode() read the text back.
        std::snprintf(value, sizeof value, "0x%04X", (uint16_t)(address + 2 + (int8_t)operand[0]));
        break;
    case OT_OPND_SE8: std::snprintf(value, sizeof value, "%d", (int8_t)operand[0]); break;
    default: return text;
    }
    // "SP+e8" has to come before "e8", which it contains: otherwise only the number would be
    // replaced, and an offset of -2 would read "SP+-2".
    static const char* placeholders[] = {"SP+e8", "n16", "a16", "n8", "a8", "e8"};
    for (const char* ph : placeholders) {
        size_t at = text.find(ph);
        if (at == std::string::npos) continue;
        std::string replacement = value;
        // A negative value brings its own sign, so the plus is added only for zero and above:
        // "SP-2" and "SP+5".
        if (std::string(ph) == "SP+e8") replacement = std::string("SP") + ((int8_t)operand[0] < 0 ? "" : "+") + value;
        text.replace(at, std::string(ph).size(), replacement);
        break;
    }
    return text;
}
