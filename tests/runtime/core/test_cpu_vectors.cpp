// Every opcode against the independent reference vectors: one instruction run by the
// interpreter on the real memory map (the cases' bytes below 0x8000 in the cartridge image, the
// rest in RAM), then registers, flags, memory and the cycle count compared, and the machine
// cycle of every data write checked against where the timing model places it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/cpu_ops.h"
#include "runtime/core/opcodes.h"
#include "runtime/dispatch/interpreter.h"
#include "tests/support/test_cart.h"

namespace {

// ---- The vector files: one JSON object per line, numbers, strings, arrays and objects only.

struct Json {
    enum Kind { NUMBER, STRING, ARRAY, OBJECT } kind = NUMBER;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const { return fields.at(key); }
    const Json& operator[](size_t i) const { return items.at(i); }
};

struct JsonReader {
    const std::string& s;
    size_t i = 0;
    bool ok = true;

    void skip() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    }
    bool expect(char c) {
        skip();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        ok = false;
        return false;
    }
    Json value() {
        Json v;
        skip();
        if (i >= s.size()) {
            ok = false;
            return v;
        }
        char c = s[i];
        if (c == '{') {
            v.kind = Json::OBJECT;
            ++i;
            skip();
            if (i < s.size() && s[i] == '}') {
                ++i;
                return v;
            }
            while (ok) {
                Json key = value();
                if (key.kind != Json::STRING || !expect(':')) {
                    ok = false;
                    break;
                }
                v.fields[key.text] = value();
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                expect('}');
                break;
            }
        } else if (c == '[') {
            v.kind = Json::ARRAY;
            ++i;
            skip();
            if (i < s.size() && s[i] == ']') {
                ++i;
                return v;
            }
            while (ok) {
                v.items.push_back(value());
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                expect(']');
                break;
            }
        } else if (c == '"') {
            v.kind = Json::STRING;
            ++i;
            while (i < s.size() && s[i] != '"') v.text += s[i++];
            expect('"');
        } else {
            v.kind = Json::NUMBER;
            bool negative = c == '-';
            if (negative) ++i;
            if (i >= s.size() || s[i] < '0' || s[i] > '9') ok = false;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') v.number = v.number * 10 + (s[i++] - '0');
            if (negative) v.number = -v.number;
        }
        return v;
    }
};

struct MachineState {
    uint8_t a, b, c, d, e, f, h, l;
    uint16_t pc, sp;
    uint8_t ime;
    std::vector<std::pair<uint16_t, uint8_t>> mem;
};

struct BusCycle {
    uint16_t address;
    uint8_t value;
    char kind;  // 'r', 'w' or '-'
};

struct VectorCase {
    std::string name;
    MachineState before, after;
    std::vector<BusCycle> bus;
};

MachineState read_state(const Json& j) {
    MachineState m{};
    m.a = (uint8_t)j["a"].number;
    m.b = (uint8_t)j["b"].number;
    m.c = (uint8_t)j["c"].number;
    m.d = (uint8_t)j["d"].number;
    m.e = (uint8_t)j["e"].number;
    m.f = (uint8_t)j["f"].number;
    m.h = (uint8_t)j["h"].number;
    m.l = (uint8_t)j["l"].number;
    m.pc = (uint16_t)j["pc"].number;
    m.sp = (uint16_t)j["sp"].number;
    m.ime = (uint8_t)j["ime"].number;
    for (const Json& pair : j["mem"].items) m.mem.push_back({(uint16_t)pair[0].number, (uint8_t)pair[1].number});
    return m;
}

bool load_cases(const std::string& path, std::vector<VectorCase>* cases, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        JsonReader reader{line};
        Json j = reader.value();
        if (!reader.ok || j.kind != Json::OBJECT) {
            *error = path + ":" + std::to_string(number) + ": malformed line";
            return false;
        }
        VectorCase c;
        c.name = j["name"].text;
        c.before = read_state(j["before"]);
        c.after = read_state(j["after"]);
        for (const Json& cycle : j["bus"].items) {
            char kind = cycle[2].text.empty() ? '-' : cycle[2].text[0];
            c.bus.push_back({(uint16_t)cycle[0].number, (uint8_t)cycle[1].number, kind});
        }
        cases->push_back(c);
    }
    return true;
}

std::string vector_dir() { return VESPERLINE_CPU_VECTOR_DIR; }

std::string file_name(bool prefixed, int opcode) {
    char name[16];
    std::snprintf(name, sizeof name, prefixed ? "cb_%02x.jsonl" : "%02x.jsonl", opcode);
    return name;
}

// ---- Known differences: where the timing model deliberately places an access elsewhere.
// Reads and writes everywhere else fall in the last cycle of the machine cycle the reference
// gives them (4 x index + 3 cycles after the opcode fetch begins).
//
// - INC (HL), DEC (HL) (34, 35): the write follows the read at once, 8 cycles in rather than
//   in the next machine cycle (11).
// - Prefixed rotates, shifts, SWAP, RES and SET on (HL): likewise written at 12 rather than 15.
// - LD (a16),SP (08): both bytes are written before the instruction's 20 cycles pass.
// - EI (FB): the time advance applies a pending EI at the end of EI's own four cycles (after its
//   interrupt check), so ime reads 1 after the instruction where the reference still shows 0;
//   an interrupt is still taken only after the next instruction.
int model_write_cycle(bool prefixed, uint8_t opcode, size_t bus_index) {
    if (!prefixed && (opcode == 0x34 || opcode == 0x35)) return 8;
    if (prefixed && (opcode & 7) == 6 && (opcode & 0xC0) != 0x40) return 12;
    if (!prefixed && opcode == 0x08) return 0;
    return (int)(4 * bus_index + 3);
}

uint8_t model_ime_after(bool prefixed, uint8_t opcode, uint8_t reference_ime) {
    if (!prefixed && opcode == 0xFB) return 1;
    return reference_ime;
}

// ---- The machine.

struct Machine {
    OTContext* ctx = nullptr;

    bool create() {
        OTConfig config = *Quenmarsh_default_config();
        config.audio_enabled = 0;
        TestCart cart;  // 32 KiB, no bank controller: bank 1 at 0x4000
        std::vector<uint8_t> image = build_test_cart(cart);
        ctx = ot_context_create(&config);
        return ctx && Quenmarsh_init(ctx, image.data(), image.size());
    }
    ~Machine() { ot_context_destroy(ctx); }

    void poke(uint16_t address, uint8_t value) {
        if (address < 0x8000) {
            ctx->rom[address] = value;  // bank 0 and bank 1 lie at their own offsets
        } else {
            ot_write8(ctx, address, value);
        }
    }

    void load(const MachineState& s) {
        ot_context_reset(ctx, true);
        ctx->a = s.a;
        ctx->b = s.b;
        ctx->c = s.c;
        ctx->d = s.d;
        ctx->e = s.e;
        ctx->h = s.h;
        ctx->l = s.l;
        ot_unpack_flags(ctx, s.f);
        ctx->pc = s.pc;
        ctx->sp = s.sp;
        ctx->ime = s.ime;
        ctx->ime_pending = 0;
        ctx->stopped = 0;
        ctx->halted = 0;
        ctx->halt_bug = 0;
        ctx->single_step = 1;
        for (const auto& m : s.mem) poke(m.first, m.second);
    }

    uint32_t run() {
        uint32_t start = ctx->cycles;
        ot_interpret(ctx);
        return ctx->cycles - start;
    }
};

std::string describe_state(const OTContext* ctx) {
    char text[160];
    std::snprintf(text, sizeof text, "A=%02X F=%X%X%X%X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X PC=%04X SP=%04X IME=%u",
                  ctx->a, ctx->f_z, ctx->f_n, ctx->f_h, ctx->f_c, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l,
                  ctx->pc, ctx->sp, ctx->ime);
    return text;
}

// Result of one case; an empty string means it matched.
std::string check_result(Machine& m, const VectorCase& c, bool prefixed, uint8_t opcode, uint32_t cycles) {
    OTContext* ctx = m.ctx;
    const MachineState& x = c.after;
    std::ostringstream out;
    uint8_t f = ot_pack_flags(ctx);
    if (ctx->a != x.a || ctx->b != x.b || ctx->c != x.c || ctx->d != x.d || ctx->e != x.e || ctx->h != x.h ||
        ctx->l != x.l || f != (x.f & 0xF0) || ctx->pc != x.pc || ctx->sp != x.sp ||
        ctx->ime != model_ime_after(prefixed, opcode, x.ime)) {
        char want[160];
        std::snprintf(want, sizeof want, "A=%02X F=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X PC=%04X SP=%04X IME=%u",
                      x.a, x.f, x.b, x.c, x.d, x.e, x.h, x.l, x.pc, x.sp, x.ime);
        out << " registers " << describe_state(ctx) << " want " << want << ";";
    }
    for (const auto& mem : x.mem) {
        uint8_t got = ot_read8(ctx, mem.first);
        if (got != mem.second) {
            char text[64];
            std::snprintf(text, sizeof text, " mem[%04X]=%02X want %02X;", mem.first, got, mem.second);
            out << text;
        }
    }
    if (cycles != 4 * c.bus.size()) out << " cycles " << cycles << " want " << 4 * c.bus.size() << ";";
    return out.str();
}

// Points the data access at bus index `index` to the divider register 0xFF04. A write there
// resets the divider, so div_counter afterwards holds the cycles that passed after the write; a
// read returns the divider's high byte at that moment, so a divider set to wrap at cycle t shows
// whether the read came before or after t. Returns false when the instruction's addressing form
// is not one the probe can move.
bool relocate_access(Machine& m, const VectorCase& c, bool prefixed, uint8_t opcode, size_t index) {
    OTContext* ctx = m.ctx;
    const std::string mnemonic = prefixed ? ot_cb_opcode_table[opcode].mnemonic : ot_opcode_table[opcode].mnemonic;
    uint16_t address = c.bus[index].address;
    const uint16_t div = 0xFF04;
    uint16_t operand = (uint16_t)(c.before.pc + 1);
    if (mnemonic.find("(HL") != std::string::npos) {
        ctx->hl = div;
    } else if (mnemonic.find("(BC)") != std::string::npos) {
        ctx->bc = div;
    } else if (mnemonic.find("(DE)") != std::string::npos) {
        ctx->de = div;
    } else if (mnemonic.find("(C)") != std::string::npos) {
        ctx->c = div & 0xFF;
    } else if (mnemonic.find("(a8)") != std::string::npos) {
        m.poke(operand, div & 0xFF);
    } else if (mnemonic.find("(a16)") != std::string::npos) {
        uint16_t base = ot_read16(ctx, operand);
        uint16_t target = (uint16_t)(div - (uint16_t)(address - base));
        m.poke(operand, target & 0xFF);
        m.poke((uint16_t)(operand + 1), target >> 8);
    } else if (mnemonic.rfind("PUSH", 0) == 0 || mnemonic.rfind("CALL", 0) == 0 || mnemonic.rfind("RST", 0) == 0 ||
               mnemonic.rfind("POP", 0) == 0 || mnemonic.rfind("RET", 0) == 0) {
        ctx->sp = (uint16_t)(div + (uint16_t)(c.before.sp - address));
    } else {
        return false;
    }
    return true;
}

// A data access is one that does not fetch the instruction's own bytes.
bool is_data_access(const VectorCase& c, bool prefixed, uint8_t opcode, size_t index) {
    if (index == 0 || c.bus[index].kind == '-') return false;
    uint8_t length = prefixed ? 2 : ot_opcode_table[opcode].length;
    uint16_t offset = (uint16_t)(c.bus[index].address - c.before.pc);
    return offset >= length;
}

// Registers, flags, the case's memory and the cycle count after one probe run.
std::vector<uint32_t> probe_outcome(Machine& m, const VectorCase& c, uint32_t cycles) {
    OTContext* ctx = m.ctx;
    std::vector<uint32_t> out = {ctx->af, ctx->bc, ctx->de, ctx->hl, ctx->sp, ctx->pc, ot_pack_flags(ctx), cycles};
    for (const auto& mem : c.after.mem) out.push_back(ot_read8(ctx, mem.first));
    return out;
}

void run_file(bool prefixed, int opcode) {
    std::vector<VectorCase> cases;
    std::string error;
    ASSERT_TRUE(load_cases(vector_dir() + "/" + file_name(prefixed, opcode), &cases, &error)) << error;
    ASSERT_FALSE(cases.empty());
    Machine m;
    ASSERT_TRUE(m.create());
    int failures = 0;
    int reads_timed = 0, reads_untimed = 0;
    for (const VectorCase& c : cases) {
        m.load(c.before);
        uint32_t cycles = m.run();
        std::string mismatch = check_result(m, c, prefixed, (uint8_t)opcode, cycles);
        if (!mismatch.empty() && ++failures <= 5) ADD_FAILURE() << c.name << ":" << mismatch;

        for (size_t i = 1; i < c.bus.size(); ++i) {
            if (!is_data_access(c, prefixed, (uint8_t)opcode, i)) continue;
            if (c.bus[i].kind == 'w') {
                m.load(c.before);
                if (!relocate_access(m, c, prefixed, (uint8_t)opcode, i)) {
                    ADD_FAILURE() << c.name << ": no probe for the write at bus cycle " << i;
                    continue;
                }
                uint32_t total = m.run();
                int written_at = (int)total - (int)m.ctx->div_counter;
                int expected = model_write_cycle(prefixed, (uint8_t)opcode, i);
                if (written_at != expected && ++failures <= 5) {
                    ADD_FAILURE() << c.name << ": write of bus cycle " << i << " happened " << written_at
                                  << " cycles in, want " << expected;
                }
                continue;
            }
            // A read at cycle r sees 0x00 from a divider set to wrap at t <= r, 0xFF when t > r:
            // the outcome changes between t = expected and expected + 1 only when r = expected.
            uint32_t expected = (uint32_t)(4 * i + 3);
            std::vector<uint32_t> outcome[2];
            bool relocated = true;
            for (uint32_t k = 0; k < 2 && relocated; ++k) {
                m.load(c.before);
                relocated = relocate_access(m, c, prefixed, (uint8_t)opcode, i);
                m.ctx->div_counter = (uint16_t)(0x10000 - (expected + k));
                outcome[k] = probe_outcome(m, c, m.run());
            }
            if (!relocated) {
                ADD_FAILURE() << c.name << ": no probe for the read at bus cycle " << i;
                continue;
            }
            if (outcome[0] != outcome[1]) {
                ++reads_timed;
            } else {
                ++reads_untimed;  // the value read did not change the outcome: no verdict
            }
        }
    }
    // RES and SET on (HL) write their result over the divider and set no flag, so the value they
    // read never shows: the probe cannot time that read.
    bool read_unobservable = prefixed && (opcode & 7) == 6 && opcode >= 0x80;
    if (reads_untimed > 0 && reads_timed == 0 && !read_unobservable) {
        ADD_FAILURE() << "no data read of " << file_name(prefixed, opcode) << " happened at its machine cycle";
    }
    EXPECT_EQ(failures, 0) << "cases failing in " << file_name(prefixed, opcode);
}

struct OpcodeParam {
    bool prefixed;
    int opcode;
};

std::vector<OpcodeParam> all_opcodes() {
    std::vector<OpcodeParam> list;
    for (int op = 0; op < 256; ++op) {
        // HALT and STOP depend on the run loop; the undefined opcodes and the bare prefix have
        // no reference behaviour.
        uint8_t kind = ot_opcode_table[op].kind;
        if (kind == OT_KIND_HALT || kind == OT_KIND_STOP || kind == OT_KIND_UNDEFINED || kind == OT_KIND_PREFIX) continue;
        list.push_back({false, op});
    }
    for (int op = 0; op < 256; ++op) list.push_back({true, op});
    return list;
}

void PrintTo(const OpcodeParam& p, std::ostream* os) { *os << (p.prefixed ? "CB " : "") << std::hex << p.opcode; }

struct CpuVectors : ::testing::TestWithParam<OpcodeParam> {};

TEST_P(CpuVectors, matches_reference_registers_memory_cycles_and_write_timing) {
    run_file(GetParam().prefixed, GetParam().opcode);
}

INSTANTIATE_TEST_SUITE_P(AllOpcodes, CpuVectors, ::testing::ValuesIn(all_opcodes()),
                         [](const ::testing::TestParamInfo<OpcodeParam>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, info.param.prefixed ? "cb_%02x" : "op_%02x",
                                           info.param.opcode);
                             return std::string(name);
                         });

}  // namespace
