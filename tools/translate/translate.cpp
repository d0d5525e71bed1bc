// The translator. Each guest instruction becomes a few lines of C++: its effect through the CPU
// operations, its time through ot_tick or the timed helpers, the next pc, and the safepoint.
// What an instruction does is read from its opcode fields (the regular layout of the opcode
// map); its cycle counts come from the instruction tables.
#include "tools/translate/translate.h"

#include <algorithm>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <set>
#include <tuple>

#include "runtime/core/opcodes.h"

namespace {

const char* const R8[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", nullptr, "ctx->a"};
const char* const RP[4] = {"ctx->bc", "ctx->de", "ctx->hl", "ctx->sp"};
const char* const RP_STACK[4] = {"ctx->bc", "ctx->de", "ctx->hl", nullptr};  // AF has its own helpers
const char* const CONDITION[4] = {"!ctx->f_z", "ctx->f_z", "!ctx->f_c", "ctx->f_c"};
const char* const ALU[8] = {"ot_add8", "ot_adc8", "ot_sub8", "ot_sbc8", "ot_and8", "ot_xor8", "ot_or8", "ot_cp8"};
const char* const SHIFT[8] = {"ot_rlc", "ot_rrc", "ot_rl", "ot_rr", "ot_sla", "ot_sra", "ot_swap", "ot_srl"};
const char* const ACC_ROTATE[4] = {"ot_rlca", "ot_rrca", "ot_rla", "ot_rra"};

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string hex4(uint32_t v) { return fmt("0x%04X", v & 0xFFFF); }
// Where control goes for an address: the instruction there, or for an address inside
// alternatives the router that picks the alternative the load-time check kept.
std::string label(uint16_t address) { return fmt("at_%04x", address); }

// Work RAM and HRAM at a constant address go to the buffers while no OAM DMA runs (the fast
// helpers make that test); every other constant address takes the full bus.
bool fast_class(uint32_t address) {
    return (address >= 0xC000 && address < 0xE000) || (address >= 0xFF80 && address <= 0xFFFE);
}

struct Function {
    std::string name;
    uint16_t bank = 0;
    bool is_body = false;
    // Instruction items only, in address order; the alternatives of a group one after the other.
    std::vector<size_t> items;
    std::vector<std::string> entry_names;   // entry functions that hand over to a body
    std::vector<size_t> entries;            // indices into AsmProgram::entries, in address order
    std::string file;
};

struct Translator {
    const AsmProgram& program;
    std::vector<std::string>* errors;
    std::vector<Function> functions;
    std::map<std::pair<uint16_t, uint16_t>, int> code_at;  // (bank, address) -> function
    std::map<std::pair<uint16_t, uint16_t>, std::string> entry_at;  // entry functions of bodies

    Translator(const AsmProgram& p, std::vector<std::string>* e) : program(p), errors(e) {}

    void error(const AsmItem& item, const std::string& message) {
        errors->push_back(item.file + ":" + std::to_string(item.line) + ": " + message);
    }

    void collect() {
        for (size_t r = 0; r < program.routines.size(); r++) {
            const AsmRoutine& routine = program.routines[r];
            Function f;
            f.name = routine.name;
            f.is_body = routine.is_body;
            f.file = routine.file;
            bool first = true;
            for (size_t index : routine.items) {
                const AsmItem& item = program.items[index];
                if (item.is_data) continue;
                if (first) f.bank = item.bank;
                if (item.bank != f.bank) error(item, "a routine's code lies in one bank; " + f.name + " began in another");
                first = false;
                f.items.push_back(index);
            }
            auto order = [&](size_t index) {
                const AsmItem& item = program.items[index];
                uint32_t at = item.alternative_group >= 0 ? program.alternative_groups[item.alternative_group].address
                                                          : item.address;
                return std::make_tuple(at, item.alternative, item.address);
            };
            std::stable_sort(f.items.begin(), f.items.end(), [&](size_t a, size_t b) { return order(a) < order(b); });
            for (size_t e = 0; e < program.entries.size(); e++) {
                const AsmEntry& entry = program.entries[e];
                if (entry.routine != (int)r) continue;
                f.entries.push_back(e);
                if (entry.name == f.name) continue;
                f.entry_names.push_back(entry.name);
                entry_at[{entry.bank, entry.address}] = entry.name;
            }
            std::stable_sort(f.entries.begin(), f.entries.end(), [&](size_t a, size_t b) {
                return program.entries[a].address < program.entries[b].address;
            });
            if (f.items.empty()) continue;
            for (size_t index : f.items)
                code_at[{program.items[index].bank, program.items[index].address}] = (int)functions.size();
            functions.push_back(f);
        }
    }

    // The function that runs target natively, or -1 when the transfer goes through the
    // dispatcher: code at 0x4000-0x7FFF is known only for the caller's own bank, and code in
    // RAM or not listed is never known.
    int native_target(uint32_t target, uint16_t from_bank) const {
        uint16_t bank;
        if (target < 0x4000) bank = 0;
        else if (target < 0x8000 && from_bank != 0) bank = from_bank;
        else return -1;
        auto it = code_at.find({bank, (uint16_t)target});
        return it == code_at.end() ? -1 : it->second;
    }

    // After a transfer's timing and its safepoint: continue at target.
    std::string continue_at(uint32_t target, int self, uint16_t bank) const {
        int f = native_target(target, bank);
        if (f < 0) return "return OT_DONE;";
        if (f == self) return "goto " + label((uint16_t)target) + ";";
        // Through the target's _run: the routine itself when all of it is the cartridge's code,
        // else the way back to the dispatcher, which runs it an instruction at a time.
        std::string then = "return ot_tail(" + functions[f].name + "_run);";
        auto entry = entry_at.find({functions[f].bank, (uint16_t)target});
        if (entry != entry_at.end()) then += "  // " + entry->second;
        return then;
    }

    // The C++ of one instruction; returns false when control never falls through to the next.
    bool instruction(const AsmItem& item, int self, std::vector<std::string>* out) {
        const uint16_t bank = functions[self].bank;
        const uint16_t at = item.address;
        const std::string next = hex4(at + (uint32_t)item.bytes.size());
        const uint32_t value = item.operand;
        const std::string safepoint = "OT_SAFEPOINT(ctx);";
        auto emit = [&](const std::string& line) { out->push_back(line); };

        if (item.prefixed) {
            uint8_t op = item.bytes[1];
            int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
            uint32_t cycles = ot_cb_opcode_table[op].cycles;
            std::string mask = fmt("0x%02X", 1u << y);
            if (z != 6) {
                const char* r = R8[z];
                if (x == 0) emit(fmt("%s = %s(ctx, %s);", r, SHIFT[y], r));
                else if (x == 1) emit(fmt("ot_bit(ctx, %d, %s);", y, r));
                else if (x == 2) emit(fmt("%s &= (uint8_t)~%s;", r, mask.c_str()));
                else emit(fmt("%s |= %s;", r, mask.c_str()));
                emit(fmt("otrt_step(ctx, %s, %u);", next.c_str(), cycles));
            } else if (x == 1) {
                emit(fmt("ot_bit(ctx, %d, otrt_step_read_fast(ctx, ctx->hl, %u, %s));", y, cycles, next.c_str()));
            } else {
                std::string result = x == 0 ? fmt("%s(ctx, v)", SHIFT[y])
                                   : x == 2 ? fmt("(uint8_t)(v & ~%s)", mask.c_str())
                                            : fmt("(uint8_t)(v | %s)", mask.c_str());
                emit("{");
                emit(fmt("    uint8_t v = otrt_rmw_read(ctx, ctx->hl, %u);", cycles));
                emit(fmt("    otrt_rmw_write(ctx, ctx->hl, %s, %s);", result.c_str(), next.c_str()));
                emit("}");
            }
            emit(safepoint);
            return true;
        }

        const uint8_t op = item.bytes[0];
        const OTOpcodeInfo& info = ot_opcode_table[op];
        const uint32_t cycles = info.cycles, taken = info.cycles_taken;
        const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
        auto step = [&](uint32_t c) { emit(fmt("otrt_step(ctx, %s, %u);", next.c_str(), c)); };
        auto read_const = [&](uint32_t address) {
            return fmt("%s(ctx, %s, %u, %s)", fast_class(address) ? "otrt_step_read_fast" : "otrt_step_read",
                       hex4(address).c_str(), cycles, next.c_str());
        };
        auto write_const = [&](uint32_t address, const char* v) {
            emit(fmt("%s(ctx, %s, %s, %u, %s);", fast_class(address) ? "otrt_step_write_fast" : "otrt_step_write",
                     hex4(address).c_str(), v, cycles, next.c_str()));
        };
        // A jump or call taken: timing, safepoint, then on to the target.
        auto transfer = [&](const std::string& timing, uint32_t target, const char* indent) {
            emit(indent + timing);
            std::string then = continue_at(target, self, bank);
            if (then != "return OT_DONE;") emit(indent + safepoint);
            emit(indent + then);
        };
        auto not_taken = [&]() {
            emit(fmt("otrt_translated_jump(ctx, %s, %u);", next.c_str(), cycles));
            emit(safepoint);
        };

        if (x == 1) {
            if (op == 0x76) {  // HALT
                emit(fmt("otrt_execute_halt(ctx, %s, 4);", next.c_str()));
                emit("return OT_DONE;");
                return false;
            }
            if (op == 0x40) {  // LD B,B: the test breakpoint
                emit(fmt("if (otrt_step_breakpoint(ctx, %s)) return OT_DONE;", next.c_str()));
            } else if (z == 6) {
                emit(fmt("%s = otrt_step_read_fast(ctx, ctx->hl, %u, %s);", R8[y], cycles, next.c_str()));
            } else if (y == 6) {
                emit(fmt("otrt_step_write_fast(ctx, ctx->hl, %s, %u, %s);", R8[z], cycles, next.c_str()));
            } else {
                if (y != z) emit(fmt("%s = %s;", R8[y], R8[z]));
                step(cycles);
            }
            emit(safepoint);
            return true;
        }
        if (x == 2) {
            if (z == 6) emit(fmt("%s(ctx, otrt_step_read_fast(ctx, ctx->hl, %u, %s));", ALU[y], cycles, next.c_str()));
            else {
                emit(fmt("%s(ctx, %s);", ALU[y], R8[z]));
                step(cycles);
            }
            emit(safepoint);
            return true;
        }
        if (x == 0) {
            switch (z) {
            case 0:
                if (y == 0) {
                    step(cycles);
                } else if (y == 1) {  // LD (a16),SP: both bytes written first, then the time
                    emit(fmt("ot_write16(ctx, %s, ctx->sp);", hex4(value).c_str()));
                    step(cycles);
                } else if (y == 2) {  // STOP
                    emit(fmt("otrt_step_stop(ctx, %s);", hex4(at).c_str()));
                    emit("return OT_DONE;");
                    return false;
                } else if (y == 3) {  // JR
                    transfer(fmt("otrt_translated_jump(ctx, %s, %u);", hex4(value).c_str(), cycles), value, "");
                    return false;
                } else {  // JR cc
                    emit(fmt("if (%s) {", CONDITION[y - 4]));
                    transfer(fmt("otrt_translated_jump(ctx, %s, %u);", hex4(value).c_str(), taken), value, "    ");
                    emit("}");
                    not_taken();
                    return true;
                }
                break;
            case 1:
                if (q == 0) emit(fmt("%s = %s;", RP[p], hex4(value).c_str()));
                else emit(fmt("ot_add16(ctx, %s);", RP[p]));
                step(cycles);
                break;
            case 2: {
                static const char* const pointer[2] = {"ctx->bc", "ctx->de"};
                if (p < 2 && q == 0) emit(fmt("otrt_step_write_fast(ctx, %s, ctx->a, %u, %s);", pointer[p], cycles, next.c_str()));
                else if (p < 2) emit(fmt("ctx->a = otrt_step_read_fast(ctx, %s, %u, %s);", pointer[p], cycles, next.c_str()));
                else {
                    int delta = p == 2 ? 1 : -1;
                    if (q == 0) emit(fmt("otrt_translated_hl_write_auto(ctx, ctx->a, %d);", delta));
                    else emit(fmt("ctx->a = otrt_translated_hl_read_auto(ctx, %d);", delta));
                    emit(fmt("ctx->pc = %s;", next.c_str()));
                }
                break;
            }
            case 3:
                emit(fmt("otrt_timed_%s16(ctx, &%s);", q ? "dec" : "inc", RP[p]));
                emit(fmt("ctx->pc = %s;", next.c_str()));
                break;
            case 4:
            case 5: {
                const char* fn = z == 4 ? "ot_inc8" : "ot_dec8";
                if (y == 6) {
                    emit("{");
                    emit(fmt("    uint8_t v = otrt_rmw_read(ctx, ctx->hl, %u);", cycles));
                    emit(fmt("    otrt_rmw_write(ctx, ctx->hl, %s(ctx, v), %s);", fn, next.c_str()));
                    emit("}");
                } else {
                    emit(fmt("%s = %s(ctx, %s);", R8[y], fn, R8[y]));
                    step(cycles);
                }
                break;
            }
            case 6:
                if (y == 6) emit(fmt("otrt_step_write_fast(ctx, ctx->hl, 0x%02X, %u, %s);", value, cycles, next.c_str()));
                else {
                    emit(fmt("%s = 0x%02X;", R8[y], value));
                    step(cycles);
                }
                break;
            case 7:
                if (y < 4) emit(fmt("%s(ctx);", ACC_ROTATE[y]));
                else if (y == 4) emit("ot_daa(ctx);");
                else if (y == 5) {
                    emit("ctx->a = (uint8_t)~ctx->a;");
                    emit("ctx->f_n = 1;");
                    emit("ctx->f_h = 1;");
                } else {
                    emit("ctx->f_n = 0;");
                    emit("ctx->f_h = 0;");
                    emit(y == 6 ? "ctx->f_c = 1;" : "ctx->f_c ^= 1;");
                }
                step(cycles);
                break;
            }
            emit(safepoint);
            return true;
        }

        // x == 3
        switch (z) {
        case 0:
            if (y < 4) {  // RET cc
                emit(fmt("if (%s) {", CONDITION[y]));
                emit("    otrt_translated_ret_cc(ctx);");
                emit("    return OT_DONE;");
                emit("}");
                not_taken();
                return true;
            }
            if (y == 4) write_const(value, "ctx->a");
            else if (y == 6) emit("ctx->a = " + read_const(value) + ";");
            else {
                emit(fmt("%s(ctx, %s);", y == 5 ? "otrt_timed_add_sp" : "otrt_timed_ld_hl_sp_n", hex4(at + 1).c_str()));
                emit(fmt("ctx->pc = %s;", next.c_str()));
            }
            break;
        case 1:
            if (q == 0) {
                if (p == 3) emit(fmt("otrt_pop_af(ctx, %s);", next.c_str()));
                else {
                    emit(fmt("%s = otrt_translated_pop16(ctx);", RP_STACK[p]));
                    emit(fmt("ctx->pc = %s;", next.c_str()));
                }
            } else if (p == 0) {
                emit("otrt_translated_ret(ctx);");
                emit("return OT_DONE;");
                return false;
            } else if (p == 1) {
                emit("otrt_translated_reti(ctx);");
                emit("return OT_DONE;");
                return false;
            } else if (p == 2) {  // JP HL: the target is known only at run time
                emit(fmt("otrt_translated_jump(ctx, ctx->hl, %u);", cycles));
                emit("return OT_DONE;");
                return false;
            } else {
                emit("ctx->sp = ctx->hl;");
                step(cycles);
            }
            break;
        case 2:
            if (y < 4) {  // JP cc
                emit(fmt("if (%s) {", CONDITION[y]));
                transfer(fmt("otrt_translated_jump(ctx, %s, %u);", hex4(value).c_str(), taken), value, "    ");
                emit("}");
                not_taken();
                return true;
            }
            if (y == 4) emit(fmt("otrt_step_write_fast(ctx, (uint16_t)(0xFF00 + ctx->c), ctx->a, %u, %s);", cycles, next.c_str()));
            else if (y == 5) write_const(value, "ctx->a");
            else if (y == 6) emit(fmt("ctx->a = otrt_step_read_fast(ctx, (uint16_t)(0xFF00 + ctx->c), %u, %s);", cycles, next.c_str()));
            else emit("ctx->a = " + read_const(value) + ";");
            break;
        case 3:
            if (y == 0) {  // JP
                transfer(fmt("otrt_translated_jump(ctx, %s, %u);", hex4(value).c_str(), cycles), value, "");
                return false;
            }
            if (y == 6) emit(fmt("otrt_step_di(ctx, %s);", next.c_str()));
            else emit(fmt("otrt_step_ei(ctx, %s);", next.c_str()));
            break;
        case 4:  // CALL cc
            emit(fmt("if (%s) {", CONDITION[y]));
            transfer(fmt("otrt_translated_call(ctx, %s, %s);", hex4(value).c_str(), next.c_str()), value, "    ");
            emit("}");
            not_taken();
            return true;
        case 5:
            if (q == 0) {
                if (p == 3) emit(fmt("otrt_push_af(ctx, %s);", next.c_str()));
                else {
                    emit(fmt("otrt_translated_push16(ctx, %s);", RP_STACK[p]));
                    emit(fmt("ctx->pc = %s;", next.c_str()));
                }
                break;
            }
            transfer(fmt("otrt_translated_call(ctx, %s, %s);", hex4(value).c_str(), next.c_str()), value, "");
            return false;
        case 6:
            emit(fmt("%s(ctx, 0x%02X);", ALU[y], value));
            step(cycles);
            break;
        case 7:
            transfer(fmt("otrt_translated_rst(ctx, 0x%02X, %s);", y * 8, next.c_str()), (uint32_t)y * 8, "");
            return false;
        }
        emit(safepoint);
        return true;
    }

    // Whether the instruction may write to the bank controller (0x0000-0x7FFF): a constant
    // address there, or an address taken from registers. Stack and high-page writes never do.
    static bool may_map_a_bank(const AsmItem& item) {
        if (item.prefixed) {
            uint8_t op = item.bytes[1];
            return (op & 7) == 6 && (op >> 6) != 1;  // read-modify-write on (HL)
        }
        uint8_t op = item.bytes[0];
        if (op == 0xEA || op == 0x08) return item.operand < 0x8000;  // LD (a16),A and LD (a16),SP
        if (op == 0x02 || op == 0x12 || op == 0x22 || op == 0x32) return true;  // (BC), (DE), (HL+), (HL-)
        if (op == 0x34 || op == 0x35 || op == 0x36) return true;                 // INC, DEC, LD n to (HL)
        return op >= 0x70 && op <= 0x77 && op != 0x76;                          // LD (HL),r
    }

    // The label of one item: its address, and for an item of alternatives also its alternative.
    std::string item_label(const AsmItem& item) const {
        if (item.alternative_group < 0) return label(item.address);
        return label(item.address) + fmt("_%d", item.alternative + 1);
    }

    std::string function_code(int self) {
        const Function& f = functions[self];
        const std::string runs = f.name + "_runs";
        std::string out;
        std::string from = f.file;  // the listing's folder and name are enough to find it
        size_t cut = from.find_last_of('/');
        if (cut != std::string::npos && cut > 0) cut = from.find_last_of('/', cut - 1);
        if (cut != std::string::npos) from = from.substr(cut + 1);
        out += "// " + f.name + fmt(" (bank %02X)", f.bank) + ", from " + from + "\n";
        out += fmt("uint8_t %s[%zu];\n", runs.c_str(), f.items.size());
        out += "OTRoutine " + f.name + "_run = otrt_back_to_dispatcher;\n";
        out += "OTNext " + f.name + "(OTContext* ctx) {\n";
        out += "    switch (ctx->pc) {\n";
        out += "    default:\n";
        std::set<uint16_t> cased;
        for (size_t index : f.items) {
            const AsmItem& item = program.items[index];
            if (cased.insert(item.address).second)
                out += fmt("    case 0x%04X: goto %s;\n", item.address, label(item.address).c_str());
        }
        out += "    }\n";
        for (size_t k = 0; k < f.items.size(); k++) {
            const AsmItem& item = program.items[f.items[k]];
            if (item.alternative_group >= 0 && item.alternative == 0 &&
                (k == 0 || program.items[f.items[k - 1]].alternative_group != item.alternative_group))
                out += routers(f, k);
            std::string text = asm_disassemble(item.bytes.data(), item.bytes.size(), item.address);
            out += item_label(item) + ":  // " + fmt("%02X:%04X ", item.bank, item.address) + text;
            if (!item.note.empty()) out += "  (" + item.note + ")";
            out += "\n";
            std::vector<std::string> lines;
            bool falls_through = instruction(item, self, &lines);
            if (f.bank != 0 && may_map_a_bank(item))
                lines.push_back(fmt("OT_BANK_CHECK(ctx, 0x%02X);", f.bank));
            for (const std::string& line : lines) out += "    " + line + "\n";
            uint32_t end = item.address + (uint32_t)item.bytes.size();
            bool contiguous = false;
            if (k + 1 < f.items.size()) {
                const AsmItem& next = program.items[f.items[k + 1]];
                bool same_stretch = next.alternative_group < 0
                                        ? item.alternative_group < 0
                                        : next.alternative_group == item.alternative_group &&
                                              next.alternative == item.alternative;
                contiguous = next.address == end && same_stretch;
            }
            if (falls_through && !contiguous) {
                // Execution runs on past the listed stretch or the alternative: to the code
                // listed there, or to the dispatcher.
                out += "    " + continue_at(end, self, f.bank) + "\n";
            }
        }
        out += "}\n";
        for (const std::string& entry : f.entry_names)
            out += "OTNext " + entry + "(OTContext* ctx) { return ot_tail(" + f.name + "); }\n";
        return out;
    }

    // For each address inside the group of alternatives that starts at item first: go to the
    // alternative whose instruction there the load-time check kept (at most one is kept).
    std::string routers(const Function& f, size_t first) const {
        int group = program.items[f.items[first]].alternative_group;
        std::map<uint16_t, std::vector<size_t>> at;  // address -> item positions holding it
        for (size_t k = first; k < f.items.size() && program.items[f.items[k]].alternative_group == group; k++)
            at[program.items[f.items[k]].address].push_back(k);
        std::string out;
        for (const auto& a : at) {
            out += label(a.first) + fmt(":  // %02X:%04X alternatives\n", f.bank, a.first);
            for (size_t k : a.second)
                out += fmt("    if (%s_runs[%zu]) goto %s;\n", f.name.c_str(), k,
                           item_label(program.items[f.items[k]]).c_str());
            out += fmt("    ctx->pc = 0x%04X;\n    return OT_DONE;\n", a.first);
        }
        return out;
    }
};

std::string open_namespace(const TranslateOptions& o) { return o.name_space.empty() ? "" : "namespace " + o.name_space + " {\n\n"; }
std::string close_namespace(const TranslateOptions& o) { return o.name_space.empty() ? "" : "\n}  // namespace " + o.name_space + "\n"; }

}  // namespace

std::string translate_output_name(const std::string& listing_path) {
    std::string path = listing_path;
    size_t slash = path.find_last_of('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder;
    if (slash != std::string::npos) {
        std::string parent = path.substr(0, slash);
        size_t up = parent.find_last_of('/');
        folder = up == std::string::npos ? parent : parent.substr(up + 1);
    }
    size_t dot = file.find_last_of('.');
    std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    return (folder.empty() ? "" : folder + "_") + stem + ".cpp";
}

bool translate_program(const AsmProgram& program, const TranslateOptions& options,
                       std::map<std::string, std::string>* files, std::vector<std::string>* errors) {
    size_t errors_before = errors->size();
    Translator t(program, errors);
    if (!options.empty) t.collect();
    if (errors->size() != errors_before) return false;

    const std::string generated_note = "// Generated by ottranslate from the guest listings; do not edit.\n";
    const std::string header_name = options.prefix + "_routines.h";
    std::string symbol = options.prefix;  // Quenmarsh_routines, Quenmarsh_register_routines
    if (!symbol.empty()) symbol[0] = (char)std::toupper((unsigned char)symbol[0]);

    // The header: every routine and entry function, and the registration.
    std::string header = generated_note + "#pragma once\n\n#include <cstddef>\n\n#include \"runtime/dispatch/dispatch.h\"\n\n";
    header += open_namespace(options);
    for (const Function& f : t.functions) {
        header += "OTNext " + f.name + "(OTContext* ctx);\n";
        header += "extern uint8_t " + f.name + "_runs[];\n";
        header += "extern OTRoutine " + f.name + "_run;\n";
        for (const std::string& e : f.entry_names) header += "OTNext " + e + "(OTContext* ctx);\n";
    }
    header += "\n// Every translated routine with its ROM bank, instructions and entries.\n";
    header += "extern const OTRoutineInfo* const " + symbol + "_routines;\n";
    header += "extern const size_t " + symbol + "_routine_count;\n";
    header += "// Hands the list to the dispatcher; false (with its one line) when it refuses it.\n";
    header += "bool " + symbol + "_register_routines(void);\n";
    header += close_namespace(options);
    (*files)[header_name] = header;

    // One source per listing file.
    std::map<std::string, std::string> sources;
    for (size_t i = 0; i < t.functions.size(); i++) {
        std::string name = translate_output_name(t.functions[i].file);
        std::string& text = sources[name];
        if (text.empty()) {
            text = generated_note + "#include \"runtime/dispatch/translated.h\"\n#include \"" + header_name + "\"\n\n" +
                   open_namespace(options);
        }
        text += t.function_code((int)i) + "\n";
    }
    for (auto& s : sources) (*files)[s.first] = s.second + close_namespace(options);

    // The registry: the page lookups are built from it at start-up.
    std::string registry = generated_note + "#include \"" + header_name + "\"\n\n" + open_namespace(options);
    registry += "namespace {\n\n";
    auto words = [&](const std::string& type, const std::string& name, const std::vector<std::string>& values) {
        std::string out = "const " + type + " " + name + "[] = {";
        for (size_t k = 0; k < values.size(); k++) out += (k % 12 == 0 ? "\n   " : "") + (" " + values[k] + ",");
        return out + "\n};\n";
    };
    for (const Function& f : t.functions) {
        std::vector<std::string> at, length, bytes, entries, alternatives;
        for (size_t index : f.items) {
            const AsmItem& item = program.items[index];
            at.push_back(hex4(item.address));
            length.push_back(std::to_string(item.bytes.size()));
            for (uint8_t b : item.bytes) bytes.push_back(fmt("0x%02X", b));
        }
        // The routines of the report: each entry to the next entry of the same native function;
        // code of a body before its first entry counts under the body's name.
        const AsmItem& first = program.items[f.items[0]];
        if (f.entries.empty() || program.entries[f.entries[0]].address > first.address)
            entries.push_back(fmt("{0x%04X, \"%s\", 0}", first.address, f.name.c_str()));
        for (size_t e : f.entries) {
            const AsmEntry& entry = program.entries[e];
            entries.push_back(fmt("{0x%04X, \"%s\", %d}", entry.address, entry.name.c_str(), entry.reconstructed ? 1 : 0));
        }
        // Each alternative as its first item, its item count and its group.
        for (size_t k = 0; k < f.items.size();) {
            const AsmItem& item = program.items[f.items[k]];
            size_t end = k + 1;
            while (end < f.items.size() && item.alternative_group >= 0 &&
                   program.items[f.items[end]].alternative_group == item.alternative_group &&
                   program.items[f.items[end]].alternative == item.alternative)
                end++;
            if (item.alternative_group >= 0)
                alternatives.push_back(fmt("{%zu, %zu, %d}", k, end - k, item.alternative_group));
            k = end;
        }
        registry += words("uint16_t", f.name + "_at", at);
        registry += words("uint8_t", f.name + "_length", length);
        registry += words("uint8_t", f.name + "_bytes", bytes);
        registry += words("OTEntryInfo", f.name + "_entries", entries);
        if (!alternatives.empty()) registry += words("OTAlternativeInfo", f.name + "_alternatives", alternatives);
    }
    registry += "\n}  // namespace\n\n";
    if (t.functions.empty()) {
        registry += "const OTRoutineInfo* const " + symbol + "_routines = nullptr;\n";
    } else {
        registry += "static const OTRoutineInfo routine_list[] = {\n";
        for (const Function& f : t.functions) {
            std::string n = f.name;
            bool alternatives = false;
            for (size_t index : f.items) alternatives |= program.items[index].alternative_group >= 0;
            registry += fmt("    {0x%02X, ", f.bank) + n + ", " + n + "_at, sizeof " + n + "_at / sizeof " + n +
                        "_at[0], " + n + "_length, " + n + "_bytes, " + n + "_runs, &" + n + "_run, " + n + "_entries, sizeof " + n +
                        "_entries / sizeof " + n + "_entries[0], " +
                        (alternatives ? n + "_alternatives, sizeof " + n + "_alternatives / sizeof " + n +
                                            "_alternatives[0]"
                                      : std::string("nullptr, 0")) +
                        "},\n";
        }
        registry += "};\n";
        registry += "const OTRoutineInfo* const " + symbol + "_routines = routine_list;\n";
    }
    registry += "const size_t " + symbol + "_routine_count = " + std::to_string(t.functions.size()) + ";\n\n";
    registry += "bool " + symbol + "_register_routines(void) {\n";
    registry += "    return ot_dispatch_register_routines(" + symbol + "_routines, " + symbol + "_routine_count);\n}\n";
    registry += close_namespace(options);
    (*files)[options.prefix + "_registry.cpp"] = registry;
    return errors->size() == errors_before;
}
