// The routine test kit: synthetic cartridges from the game listings plus a test's own listings,
// and lockstep runs of the translated and the interpreted machine.
#include "tests/support/game_kit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quenmarsh_routines.h"
#include "runtime/core/bus.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/dispatch/dispatch.h"
#include "tests/support/same_machine.h"

namespace {

// Sources the kit writes or the test supplies carry this prefix, so their instructions are not
// counted as the game's.
const char kKitSource[] = "kit:";

std::string hex(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", digits, value);
    return buf;
}

std::string lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

bool read_file(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    *text = out.str();
    return true;
}

// The listing without the `.entry` lines that state one of the given names: a stand-in lists
// that entry in the test's cartridge instead.
std::string without_entries(const std::string& text, const std::set<std::string>& names) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string directive, name;
        words >> directive >> name;
        if (lower(directive) == ".entry" && names.count(name)) line.clear();  // keeps line numbers
        out += line + "\n";
    }
    return out;
}

// The routine every logged stand-in calls first: it appends the stand-in's return address
// (its own address + 3) to the log page, up to 127 entries, and keeps every register and flag.
std::string log_routine_text(uint16_t at, uint16_t log) {
    std::string page = "0x" + hex(log, 4);
    return ".section 00:" + hex(at, 4) + "\n.body body_" + hex(at, 4) +
           "\n"
           "kit_log:\n"
           "        push af\n"
           "        push hl\n"
           "        push de\n"
           "        ld hl," + page + "\n"
           "        ld a,(hl)\n"
           "        inc a\n"
           "        bit 7,a\n"
           "        jr nz,.full         ; 127 entries: the log is full\n"
           "        ld (hl),a\n"
           "        add a,a\n"
           "        ld e,a\n"
           "        ldhl sp,6           ; the stand-in's return address\n"
           "        ld a,(hli)\n"
           "        ld d,(hl)\n"
           "        ld h,0x" + hex(log >> 8, 2) + "\n"
           "        ld l,e\n"
           "        ld (hli),a\n"
           "        ld (hl),d\n"
           ".full:\n"
           "        pop de\n"
           "        pop hl\n"
           "        pop af\n"
           "        ret\n"
           ".end\n";
}

::testing::AssertionResult assembly_failure(const char* what, const std::vector<std::string>& errors) {
    std::string all;
    for (const std::string& e : errors) all += "\n  " + e;
    return ::testing::AssertionFailure() << what << all;
}

bool overlaps(const AsmItem& a, const AsmItem& b) {
    return a.bank == b.bank && a.address < b.address + b.bytes.size() && b.address < a.address + a.bytes.size();
}

bool from_test(const AsmItem& item) { return item.file.compare(0, sizeof kKitSource - 1, kKitSource) == 0; }

// Assembles the game listings, lays the test's own code (stand-ins, listings, the log routine)
// over them and builds the cartridge. The test's code may cover listed game code: the game's
// bytes under it give way and are no longer listed, so the translated machine's load-time check
// sends those addresses to the interpreter, which runs the test's code.
::testing::AssertionResult assemble(const std::vector<AsmSource>& sources, const std::vector<AsmSource>& stand_ins,
                                    const AsmCartHeader& header, const std::vector<AsmCartData>& data,
                                    KitProgram* out) {
    std::vector<std::string> errors;
    if (!asm_assemble(sources, &out->program, &errors))
        return assembly_failure("the test cartridge does not assemble:", errors);
    AsmProgram laid = out->program;
    if (!stand_ins.empty()) {
        AsmProgram over;
        if (!asm_assemble(stand_ins, &over, &errors))
            return assembly_failure("the test's listings and stand-ins do not assemble:", errors);
        std::vector<AsmItem> kept;
        for (const AsmItem& item : laid.items) {
            bool covered = false;
            for (const AsmItem& s : over.items)
                covered = covered || overlaps(item, s);
            if (!covered) kept.push_back(item);
        }
        kept.insert(kept.end(), over.items.begin(), over.items.end());
        laid.items = kept;
        out->program.symbols.insert(out->program.symbols.end(), over.symbols.begin(), over.symbols.end());
    }
    std::string why;
    if (!asm_build_cartridge(laid, data, header, &out->image, &why))
        return ::testing::AssertionFailure() << "the test cartridge cannot be laid out: " << why;
    for (const AsmItem& item : laid.items)
        if (!item.is_data && item.alternative == 0 && !from_test(item)) out->listed.insert({item.bank, item.address});
    return ::testing::AssertionSuccess();
}

}  // namespace

std::vector<std::string> kit_game_listings() {
    std::vector<std::string> paths;
    std::filesystem::path root = std::filesystem::path(VESPERLINE_SOURCE_DIR) / "generated";
    for (const auto& dir : std::filesystem::directory_iterator(root)) {
        if (!dir.is_directory() || dir.path().filename().string().rfind("bank", 0) != 0) continue;
        for (const auto& file : std::filesystem::directory_iterator(dir.path()))
            if (file.path().extension() == ".lst") paths.push_back(file.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

::testing::AssertionResult KitProgram::build(const KitCart& cart) {
    *this = KitProgram();
    call_log = cart.call_log;
    std::set<std::string> names;
    std::string stand_in_text;
    bool any_logged = false;
    for (const KitStandIn& s : cart.stand_ins) {
        uint16_t bank, address;
        if (!asm_entry_name_address(s.name, &bank, &address))
            return ::testing::AssertionFailure() << "stand-in " << s.name << " does not name an entry address";
        names.insert(s.name);
        stand_ins.push_back({address, s.name});
        stand_in_text += ".section " + hex(bank, 2) + ":" + hex(address, 4) + "\n" + s.name + ":\n";
        if (s.logged) stand_in_text += "        call kit_log\n";
        any_logged |= s.logged;
        stand_in_text += s.code + "\n";
    }
    std::vector<AsmSource> sources;
    if (cart.with_game) {
        for (const std::string& path : kit_game_listings()) {
            std::string text;
            if (!read_file(path, &text)) return ::testing::AssertionFailure() << "cannot read " << path;
            sources.push_back(AsmSource{path, without_entries(text, names)});
        }
    }
    std::vector<AsmSource> over;
    std::string names_file = std::string(VESPERLINE_SOURCE_DIR) + "/generated/names.inc";
    over.push_back(AsmSource{"kit:names", ".include \"" + names_file + "\"\n"});
    if (any_logged) over.push_back(AsmSource{"kit:log", log_routine_text(cart.log_routine, cart.call_log)});
    if (!stand_in_text.empty()) over.push_back(AsmSource{"kit:stand-ins", stand_in_text});
    for (size_t k = 0; k < cart.listings.size(); k++)
        over.push_back(AsmSource{"kit:listing" + std::to_string(k + 1), cart.listings[k]});
    return assemble(sources, over, cart.header, cart.data, this);
}

::testing::AssertionResult KitProgram::build_files(const std::vector<std::string>& paths) {
    *this = KitProgram();
    std::vector<AsmSource> sources;
    for (const std::string& path : paths) {
        std::string text;
        if (!read_file(path, &text)) return ::testing::AssertionFailure() << "cannot read " << path;
        sources.push_back(AsmSource{path, text});
    }
    return assemble(sources, {}, AsmCartHeader(), {}, this);
}

bool KitProgram::has_symbol(const std::string& name) const {
    for (const AsmSymbol& s : program.symbols)
        if (s.name == name) return true;
    return false;
}

uint16_t KitProgram::symbol(const std::string& name) const {
    if (name.compare(0, 2, "0x") == 0) return (uint16_t)std::strtoul(name.c_str(), nullptr, 16);
    for (const AsmSymbol& s : program.symbols)
        if (s.name == name) return (uint16_t)s.value;
    uint16_t bank, address;
    if (asm_entry_name_address(name, &bank, &address)) return address;
    ADD_FAILURE() << "no name " << name << " in the listings";
    return 0;
}

const AsmItem* KitProgram::item_at(uint16_t bank, uint16_t address) const {
    for (const AsmItem& item : program.items)
        if (item.bank == bank && item.address == address) return &item;
    return nullptr;
}

void KitProgram::hold_alternative(int k, const std::vector<std::string>& files) {
    for (const AsmItem& item : program.items) {
        if (item.alternative_group < 0) continue;
        const AsmAlternativeGroup& g = program.alternative_groups[item.alternative_group];
        bool named = false;
        for (const std::string& f : files) named = named || g.file.find(f) != std::string::npos;
        if (!named || item.alternative != std::min(k, g.count - 1)) continue;
        size_t at = (size_t)item.bank * 0x4000 + (item.address & 0x3FFF);
        if (at + item.bytes.size() <= image.size()) std::copy(item.bytes.begin(), item.bytes.end(), image.begin() + (long)at);
    }
}

// Machine ---------------------------------------------------------------------------------------

KitMachine::KitMachine(KitProgram& program, const OTConfig* config) : prog(program) {
    if (!config) config = Quenmarsh_default_config();
    Quenmarsh_register_routines();
    otrt_test_breakpoint_enabled = 1;
    for (OTContext** ctx : {&t, &i}) {
        *ctx = ot_context_create(config);
        if (*ctx && !Quenmarsh_init(*ctx, prog.image.data(), prog.image.size())) {
            ot_context_destroy(*ctx);
            *ctx = nullptr;
        }
    }
    if (!t || !i) ADD_FAILURE() << "the test cartridge does not load";
}

KitMachine::~KitMachine() {
    if (t) ot_context_destroy(t);
    if (i) ot_context_destroy(i);
    ot_dispatch_clear_routines();
    otrt_test_breakpoint_enabled = 0;
}

void KitMachine::each(const std::function<void(OTContext*)>& change) {
    change(t);
    change(i);
}

void KitMachine::set_registers(std::initializer_list<std::pair<const char*, uint16_t>> values) {
    for (const auto& v : values) {
        std::string name = v.first;
        uint16_t x = v.second;
        each([&](OTContext* c) {
            struct Pair {
                const char* name;
                uint8_t *high, *low;
            };
            const Pair pairs[] = {{"bc", &c->b, &c->c}, {"de", &c->d, &c->e}, {"hl", &c->h, &c->l}};
            const Pair singles[] = {{"a", &c->a, nullptr}, {"b", &c->b, nullptr}, {"c", &c->c, nullptr},
                                    {"d", &c->d, nullptr}, {"e", &c->e, nullptr}, {"h", &c->h, nullptr},
                                    {"l", &c->l, nullptr}, {"ime", &c->ime, nullptr}};
            for (const Pair& p : pairs)
                if (name == p.name) *p.high = (uint8_t)(x >> 8), *p.low = (uint8_t)x;
            for (const Pair& p : singles)
                if (name == p.name) *p.high = (uint8_t)x;
            if (name == "sp") c->sp = x;
            if (name == "pc") c->pc = x;
        });
    }
}

uint16_t KitMachine::pair(const std::string& name) const {
    if (name == "bc") return (uint16_t)(t->b << 8 | t->c);
    if (name == "de") return (uint16_t)(t->d << 8 | t->e);
    if (name == "hl") return (uint16_t)(t->h << 8 | t->l);
    if (name == "sp") return t->sp;
    ADD_FAILURE() << "no register pair " << name;
    return 0;
}

void KitMachine::set8(const std::string& name, uint8_t value, int offset) {
    uint16_t at = (uint16_t)(prog.symbol(name) + offset);
    each([&](OTContext* c) { ot_write8(c, at, value); });
}

void KitMachine::set16(const std::string& name, uint16_t value, int offset) {
    set8(name, (uint8_t)value, offset);
    set8(name, (uint8_t)(value >> 8), offset + 1);
}

void KitMachine::fill(uint16_t address, size_t length, uint8_t value) {
    each([&](OTContext* c) {
        for (size_t k = 0; k < length; k++) ot_write8(c, (uint16_t)(address + k), value);
    });
}

void KitMachine::poke(uint16_t address, const std::vector<uint8_t>& bytes) {
    each([&](OTContext* c) {
        for (size_t k = 0; k < bytes.size(); k++) ot_write8(c, (uint16_t)(address + k), bytes[k]);
    });
}

uint8_t KitMachine::get8(const std::string& name, int offset) const {
    return peek((uint16_t)(prog.symbol(name) + offset));
}

uint16_t KitMachine::get16(const std::string& name, int offset) const {
    return (uint16_t)(get8(name, offset) | get8(name, offset + 1) << 8);
}

uint8_t KitMachine::peek(uint16_t address) const { return ot_read8(t, address); }

uint16_t KitMachine::bank() const { return ot_resolve_rom_bank(t, 0x4000); }

void KitMachine::after_start_up(uint8_t rom_bank) {
    each([&](OTContext* c) {
        ot_write8(c, 0x0000, 0x0A);
        ot_write8(c, 0x2100, rom_bank);
        c->sp = 0xA8FF;
        c->ime = 0;
        c->ime_pending = 0;
    });
    set8("current_bank", rom_bank);
}

::testing::AssertionResult KitMachine::step() {
    bool halted_before = t->halted && i->halted;
    bool at_listed = runs_instruction_at_pc(t) && prog.listed.count({ot_resolve_rom_bank(t, t->pc), t->pc});
    uint16_t pc = t->pc;
    uint64_t interpreter_runs = t->interpreter_entries;
    uint32_t ct = ot_debug_step(t, 0);
    uint32_t ci = ot_debug_step(i, 1);
    if (ct != ci)
        return ::testing::AssertionFailure() << "the step at 0x" << hex(pc, 4) << " took " << ct
                                             << " cycles translated, " << ci << " interpreted";
    if (at_listed && t->interpreter_entries != interpreter_runs) {
        fallbacks_at_listed.push_back({ot_resolve_rom_bank(i, pc), pc});
        return ::testing::AssertionFailure() << "the listed instruction at 0x" << hex(pc, 4) << " fell back to the interpreter";
    }
    // A halted step only advances time, the same on both sides.
    if (!(halted_before && t->halted && i->halted)) {
        ::testing::AssertionResult same = same_machine(t, i);
        if (!same) return same << " (after the step at 0x" << hex(pc, 4) << ")";
    }
    if (t->frame_done || i->frame_done) {
        if (t->frame_done != i->frame_done) return ::testing::AssertionFailure() << "only one machine ended the frame";
        ot_reset_frame(t);
        ot_reset_frame(i);
        frames++;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult KitMachine::run_until(const std::function<bool(const OTContext*)>& done, uint64_t max_steps) {
    for (uint64_t n = 0; n < max_steps; n++) {
        if (done(t)) return ::testing::AssertionSuccess();
        ::testing::AssertionResult ok = step();
        if (!ok) return ok;
    }
    if (done(t)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not done after " << max_steps << " steps (pc 0x" << hex(t->pc, 4) << ")";
}

::testing::AssertionResult KitMachine::call(const std::string& entry, uint64_t max_steps) {
    uint16_t target = prog.symbol(entry);
    uint16_t at = trampoline;
    poke(at, {0xCD, (uint8_t)target, (uint8_t)(target >> 8), 0x40});  // call target; ld b,b
    each([&](OTContext* c) {
        c->pc = at;
        c->halted = 0;
    });
    uint16_t stop = (uint16_t)(at + 4);
    return run_until([stop](const OTContext* c) { return c->stopped && c->pc == stop; }, max_steps);
}

::testing::AssertionResult KitMachine::run_frames(uint64_t count, uint64_t max_steps_per_frame) {
    uint64_t target = frames + count;
    return run_until([&](const OTContext*) { return frames >= target; }, count * max_steps_per_frame);
}

std::vector<std::string> KitMachine::calls() const {
    std::vector<std::string> out;
    uint16_t log = prog.call_log;
    int count = peek(log);
    for (int n = 1; n <= count && n < 128; n++) {
        uint16_t back = (uint16_t)(peek((uint16_t)(log + 2 * n)) | peek((uint16_t)(log + 2 * n + 1)) << 8);
        std::string name = "0x" + hex(back, 4);
        for (const auto& s : prog.stand_ins)
            if ((uint16_t)(s.first + 3) == back) name = s.second;
        out.push_back(name);
    }
    return out;
}

int KitMachine::call_count(const std::string& name) const {
    std::vector<std::string> all = calls();
    return (int)std::count(all.begin(), all.end(), name);
}

void KitMachine::clear_calls() {
    each([&](OTContext* c) { ot_write8(c, prog.call_log, 0); });
}

std::vector<std::pair<uint16_t, uint16_t>> KitMachine::listed_fallback_sites() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (int k = 0; k < OT_MAX_FALLBACK_SITES; k++) {
        const OTFallbackSite& site = t->fallback_sites[k];
        if (site.used && prog.listed.count({site.bank, site.pc})) out.push_back({site.bank, site.pc});
    }
    return out;
}
