// The routine test kit: synthetic cartridges from the game listings plus a test's own listings,
// and lockstep runs of the translated and the interpreted machine.
#include "tests/support/game_kit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include <unistd.h>

#include "quenmarsh_routines.h"
#include "runtime/core/bus.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/video/ppu.h"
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
    for (const AsmItem& item : laid.items) {
        if (!item.is_data && item.alternative == 0 && !from_test(item)) out->listed.insert({item.bank, item.address});
        if (from_test(item) && !item.bytes.empty())
            out->test_code.push_back(
                {(uint32_t)item.bank * 0x4000 + (item.address & 0x3FFF), (uint32_t)item.bytes.size()});
    }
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

namespace {

// Everything of a cart that the assembled program depends on, each field with its length, so
// two carts give one key exactly when they build the same program (the listing files do not
// change while a test binary runs).
std::string cart_key(const KitCart& cart) {
    std::string key;
    auto put = [&key](const std::string& field) { key += std::to_string(field.size()) + ":" + field; };
    for (const KitStandIn& s : cart.stand_ins) put("s" + s.name + "\n" + s.code + (s.logged ? "\n+" : "\n-"));
    for (const std::string& listing : cart.listings) put("l" + listing);
    for (const AsmCartData& d : cart.data)
        put("d" + std::to_string(d.bank) + ":" + std::to_string(d.address) + ":" + std::string(d.bytes.begin(), d.bytes.end()));
    const AsmCartHeader& h = cart.header;
    put("h" + h.title + ":" + std::to_string(h.color_flag) + ":" + std::to_string(h.cart_type) + ":" +
        std::to_string(h.ram_size_code) + ":" + std::to_string(h.min_banks));
    put("c" + std::to_string(cart.call_log) + ":" + std::to_string(cart.log_routine) + ":" + std::to_string(cart.with_game));
    return key;
}

}  // namespace

// The assembled programs on disk, in the build tree, so the tests of one binary, each run in a
// process of its own, share one assembly per cart. A file holds its full key (the cart, every
// listing file's content, the test binary's own build) and is used only when the key matches.
namespace {

static_assert(sizeof(AsmItem) == 184 && sizeof(AsmEntry) == 88 && sizeof(AsmRoutine) == 104 &&
                  sizeof(AsmSymbol) == 40 && sizeof(AsmSection) == 48 && sizeof(AsmAlternativeGroup) == 56,
              "the assembler's records changed: store and load the new fields in the kit's program files");

struct Writer {
    std::string out;
    void u(uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void s(const std::string& v) {
        u(v.size());
        out += v;
    }
    void bytes(const std::vector<uint8_t>& v) { s(std::string(v.begin(), v.end())); }
};

struct Reader {
    const std::string& in;
    size_t at = 0;
    bool ok = true;
    uint64_t u() {
        uint64_t v = 0;
        if (at + sizeof v > in.size()) return ok = false, 0;
        std::memcpy(&v, in.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string s() {
        uint64_t n = u();
        if (!ok || n > in.size() - at) return ok = false, std::string();
        std::string v = in.substr(at, n);
        at += n;
        return v;
    }
    std::vector<uint8_t> bytes() {
        std::string v = s();
        return std::vector<uint8_t>(v.begin(), v.end());
    }
    size_t count() {
        uint64_t n = u();
        if (n > in.size()) ok = false;
        return ok ? (size_t)n : 0;
    }
};

std::string program_file(const KitProgram& p, const std::string& key) {
    Writer w;
    w.s(key);
    const AsmProgram& a = p.program;
    w.u(a.items.size());
    for (const AsmItem& i : a.items) {
        w.u(i.bank), w.u(i.address), w.bytes(i.bytes), w.u(i.is_data), w.u(i.prefixed), w.u(i.opcode), w.u(i.operand);
        w.s(i.text), w.s(i.note), w.s(i.file), w.u((uint64_t)(int64_t)i.line), w.u((uint64_t)(int64_t)i.routine);
        w.u((uint64_t)(int64_t)i.section), w.u(i.labels.size());
        for (const std::string& l : i.labels) w.s(l);
        w.u((uint64_t)(int64_t)i.alternative_group), w.u((uint64_t)(int64_t)i.alternative);
    }
    w.u(a.routines.size());
    for (const AsmRoutine& r : a.routines) {
        w.s(r.name), w.u(r.is_body), w.s(r.file), w.u((uint64_t)(int64_t)r.line), w.u(r.items.size());
        for (size_t k : r.items) w.u(k);
    }
    w.u(a.entries.size());
    for (const AsmEntry& e : a.entries)
        w.s(e.name), w.u(e.bank), w.u(e.address), w.u((uint64_t)(int64_t)e.routine), w.u(e.reconstructed), w.s(e.file),
            w.u((uint64_t)(int64_t)e.line);
    w.u(a.symbols.size());
    for (const AsmSymbol& y : a.symbols) w.s(y.name), w.u(y.value), w.u(y.bank), w.u(y.is_label);
    w.u(a.sections.size());
    for (const AsmSection& c : a.sections) w.u(c.bank), w.u(c.start), w.u(c.end), w.s(c.file), w.u((uint64_t)(int64_t)c.line);
    w.u(a.alternative_groups.size());
    for (const AsmAlternativeGroup& g : a.alternative_groups)
        w.u(g.bank), w.u(g.address), w.u(g.length), w.u((uint64_t)(int64_t)g.count), w.s(g.file), w.u((uint64_t)(int64_t)g.line);
    w.bytes(p.image);
    w.u(p.listed.size());
    for (const auto& l : p.listed) w.u(l.first), w.u(l.second);
    w.u(p.test_code.size());
    for (const auto& c : p.test_code) w.u(c.first), w.u(c.second);
    w.u(p.stand_ins.size());
    for (const KitPlacedStandIn& x : p.stand_ins) w.u(x.bank), w.u(x.address), w.s(x.name);
    w.u(p.call_log), w.u(p.log_routine);
    return w.out;
}

bool read_program_file(const std::string& text, const std::string& key, KitProgram* p) {
    Reader r{text};
    if (r.s() != key || !r.ok) return false;
    *p = KitProgram();
    AsmProgram& a = p->program;
    a.items.resize(r.count());
    for (AsmItem& i : a.items) {
        i.bank = (uint16_t)r.u(), i.address = (uint16_t)r.u(), i.bytes = r.bytes(), i.is_data = r.u(), i.prefixed = r.u();
        i.opcode = (uint8_t)r.u(), i.operand = (uint32_t)r.u(), i.text = r.s(), i.note = r.s(), i.file = r.s();
        i.line = (int)r.u(), i.routine = (int)r.u(), i.section = (int)r.u();
        i.labels.resize(r.count());
        for (std::string& l : i.labels) l = r.s();
        i.alternative_group = (int)r.u(), i.alternative = (int)r.u();
    }
    a.routines.resize(r.count());
    for (AsmRoutine& x : a.routines) {
        x.name = r.s(), x.is_body = r.u(), x.file = r.s(), x.line = (int)r.u();
        x.items.resize(r.count());
        for (size_t& k : x.items) k = (size_t)r.u();
    }
    a.entries.resize(r.count());
    for (AsmEntry& e : a.entries)
        e.name = r.s(), e.bank = (uint16_t)r.u(), e.address = (uint16_t)r.u(), e.routine = (int)r.u(), e.reconstructed = r.u(),
        e.file = r.s(), e.line = (int)r.u();
    a.symbols.resize(r.count());
    for (AsmSymbol& y : a.symbols) y.name = r.s(), y.value = (uint32_t)r.u(), y.bank = (uint16_t)r.u(), y.is_label = r.u();
    a.sections.resize(r.count());
    for (AsmSection& c : a.sections)
        c.bank = (uint16_t)r.u(), c.start = (uint16_t)r.u(), c.end = (uint32_t)r.u(), c.file = r.s(), c.line = (int)r.u();
    a.alternative_groups.resize(r.count());
    for (AsmAlternativeGroup& g : a.alternative_groups)
        g.bank = (uint16_t)r.u(), g.address = (uint16_t)r.u(), g.length = (uint32_t)r.u(), g.count = (int)r.u(), g.file = r.s(),
        g.line = (int)r.u();
    p->image = r.bytes();
    size_t listed = r.count();
    for (size_t k = 0; k < listed && r.ok; k++) {
        uint16_t bank = (uint16_t)r.u();
        p->listed.insert({bank, (uint16_t)r.u()});
    }
    p->test_code.resize(r.count());
    for (auto& c : p->test_code) c.first = (uint32_t)r.u(), c.second = (uint32_t)r.u();
    p->stand_ins.resize(r.count());
    for (KitPlacedStandIn& x : p->stand_ins) x.bank = (uint16_t)r.u(), x.address = (uint16_t)r.u(), x.name = r.s();
    p->call_log = (uint16_t)r.u(), p->log_routine = (uint16_t)r.u();
    return r.ok && r.at == text.size();
}

// What the program of a cart depends on besides the cart: the listing files, the names file and
// the test binary (its assembler).
std::string sources_key() {
    std::string key;
    std::vector<std::string> files = kit_game_listings();
    files.push_back(std::string(VESPERLINE_SOURCE_DIR) + "/generated/names.inc");
    for (const std::string& path : files) {
        std::string text;
        read_file(path, &text);
        key += path + ":" + std::to_string(text.size()) + ":" + std::to_string(std::hash<std::string>()(text)) + "\n";
    }
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto built = std::filesystem::last_write_time(self, error).time_since_epoch().count();
        key += self.string() + ":" + std::to_string(std::filesystem::file_size(self, error)) + ":" + std::to_string(built);
    }
    return key;
}

}  // namespace

static int assemblies = 0;

int kit_assembly_count() { return assemblies; }

::testing::AssertionResult KitProgram::build(const KitCart& cart) {
    // Every test of a binary that builds the same cart shares one assembly: in this process,
    // and through the build tree's program files across the processes ctest runs them in.
    static std::map<std::string, KitProgram> built;
    static const std::string sources = sources_key();
    std::string key = cart_key(cart) + sources;
    auto found = built.find(key);
    if (found != built.end()) {
        *this = found->second;
        return ::testing::AssertionSuccess();
    }
    std::filesystem::path dir = VESPERLINE_KIT_CACHE_DIR;
    std::filesystem::path file = dir / (hex((uint32_t)std::hash<std::string>()(key), 8) +
                                        hex((uint32_t)(std::hash<std::string>()(key) >> 32), 8) + ".prog");
    std::string stored;
    if (read_file(file.string(), &stored) && read_program_file(stored, key, this)) {
        built.emplace(key, *this);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult ok = assemble_cart(cart);
    if (!ok) return ok;
    built.emplace(key, *this);
    // Written whole under a name of this process's own, then renamed: a test in another process
    // reads either no file or a complete one.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::filesystem::path part = file;
    part += "." + std::to_string(getpid());
    {
        std::ofstream out(part, std::ios::binary);
        out << program_file(*this, key);
    }
    std::filesystem::rename(part, file, error);
    if (error) std::filesystem::remove(part, error);
    return ok;
}

::testing::AssertionResult KitProgram::assemble_cart(const KitCart& cart) {
    assemblies++;
    *this = KitProgram();
    call_log = cart.call_log;
    log_routine = cart.log_routine;
    std::set<std::string> names;
    std::string stand_in_text;
    bool any_logged = false;
    for (const KitStandIn& s : cart.stand_ins) {
        uint16_t bank, address;
        if (!asm_entry_name_address(s.name, &bank, &address))
            return ::testing::AssertionFailure() << "stand-in " << s.name << " does not name an entry address";
        names.insert(s.name);
        stand_ins.push_back({address < 0x4000 ? (uint16_t)0 : bank, address, s.name});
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

KitSymbol KitProgram::symbol_at(const std::string& name) const {
    if (name.compare(0, 2, "0x") == 0) return {0, (uint16_t)std::strtoul(name.c_str(), nullptr, 16)};
    for (const AsmSymbol& s : program.symbols) {
        if (s.name != name) continue;
        uint16_t address = (uint16_t)s.value;
        bool banked = s.is_label && address >= 0x4000 && address < 0x8000;
        return {banked ? s.bank : (uint16_t)0, address};
    }
    uint16_t bank, address;
    if (asm_entry_name_address(name, &bank, &address)) return {address >= 0x4000 && address < 0x8000 ? bank : (uint16_t)0, address};
    ADD_FAILURE() << "no name " << name << " in the listings";
    return {};
}

const AsmItem* KitProgram::item_at(uint16_t bank, uint16_t address) const {
    for (const AsmItem& item : program.items)
        if (item.bank == bank && item.address == address) return &item;
    return nullptr;
}

void KitProgram::hold_alternative(int k, const std::vector<std::string>& files) {
    // The game's forms give way to the test's code, as when the cartridge was laid out.
    std::vector<bool> taken(image.size(), false);
    for (const auto& c : test_code)
        for (uint32_t n = 0; n < c.second && c.first + n < image.size(); n++) taken[c.first + n] = true;
    for (const AsmItem& item : program.items) {
        if (item.alternative_group < 0) continue;
        const AsmAlternativeGroup& g = program.alternative_groups[item.alternative_group];
        bool named = false;
        for (const std::string& f : files) named = named || g.file.find(f) != std::string::npos;
        if (!named || item.alternative != std::min(k, g.count - 1)) continue;
        size_t at = (size_t)item.bank * 0x4000 + (item.address & 0x3FFF);
        if (at + item.bytes.size() > image.size()) continue;
        for (size_t n = 0; n < item.bytes.size(); n++)
            if (!taken[at + n]) image[at + n] = item.bytes[n];
    }
}

// Machine ---------------------------------------------------------------------------------------

// The bus watch of the translated machine: records the accesses in the watched ranges with the
// time and the video unit's position at each.
static void kit_bus_access(OTBusWatch* base, OTContext* ctx, uint16_t address, uint8_t value, bool write) {
    KitMachine* m = static_cast<KitBusWatch*>(base)->machine;
    bool in_range = false;
    for (const auto& r : m->watched) in_range = in_range || (address >= r.first && address <= r.second);
    if (!in_range) return;
    // The bus itself brings the video unit up to date before every access that depends on it;
    // the log looks at it the same way, so LY and mode are those of the access's own cycle.
    otrt_video_observe(ctx);
    KitBusAccess a;
    a.address = address;
    a.value = value;
    a.write = write;
    a.cycle = ctx->total_cycles;
    a.ly = ctx->ppu ? ppu_read_register(ctx->ppu, 0xFF44) : ctx->io[0x44];
    a.mode = (uint8_t)((ctx->ppu ? ppu_read_register(ctx->ppu, 0xFF41) : ctx->io[0x41]) & 3);
    a.frame = m->frames;
    m->bus_accesses.push_back(a);
}

std::ostream& operator<<(std::ostream& out, const KitBusAccess& a) {
    return out << (a.write ? "write " : "read ") << "0x" << hex(a.address, 4) << " = 0x" << hex(a.value, 2) << " at cycle "
               << a.cycle << " (LY " << (int)a.ly << ", mode " << (int)a.mode << ", frame " << a.frame << ")";
}

KitMachine::KitMachine(KitProgram& program, const OTConfig* config) : prog(program) {
    watch.access = kit_bus_access;
    watch.machine = this;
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

namespace {

// The test's own look at or change of the translated machine is no access of its CPU: the bus
// log leaves it out.
struct Unwatched {
    OTContext* ctx;
    OTBusWatch* watch;
    explicit Unwatched(OTContext* c) : ctx(c), watch(c->bus_watch) { c->bus_watch = nullptr; }
    ~Unwatched() { ctx->bus_watch = watch; }
};

}  // namespace

void KitMachine::each(const std::function<void(OTContext*)>& change) {
    Unwatched quiet(t);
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

uint8_t KitMachine::peek(uint16_t address) const {
    Unwatched quiet(t);
    return ot_read8(t, address);
}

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
    uint16_t pc_bank = pc >= 0x4000 && pc < 0x8000 ? ot_resolve_rom_bank(t, pc) : 0;
    uint64_t interpreter_runs = t->interpreter_entries;
    uint32_t ct = ot_debug_step(t, 0);
    uint32_t ci = ot_debug_step(i, 1);
    if (ct != ci)
        return ::testing::AssertionFailure() << "the step at 0x" << hex(pc, 4) << " took " << ct
                                             << " cycles translated, " << ci << " interpreted";
    // A stand-in's call of the log routine: its entry will be the next in the log, and the bank
    // the call ran in is the stand-in's (the guest cannot read the bank register back).
    if (prog.log_routine && t->pc == prog.log_routine && (peek(t->sp) | peek((uint16_t)(t->sp + 1)) << 8) == pc + 3) {
        int next = peek(prog.call_log) + 1;
        if (next < 128) log_banks[next] = pc_bank;
    }
    if (at_listed && t->interpreter_entries != interpreter_runs) {
        fallbacks_at_listed.push_back({ot_resolve_rom_bank(i, pc), pc});
        return ::testing::AssertionFailure() << "the listed instruction at 0x" << hex(pc, 4) << " fell back to the interpreter";
    }
    // A halted step only advances time, the same on both sides. Every step compares what the
    // next ones can depend on; the end of each frame (and every 1024th step, for runs that end
    // mid-frame) compares the whole machine, the drawn pictures included. Without the comparison
    // after every step, only the frames' ends (and where a run stops) are compared.
    bool frame_end = t->frame_done || i->frame_done;
    bool halted_step = halted_before && t->halted && i->halted;
    if (frame_end || (compare_every_step && ++steps_since_whole >= 1024)) {
        steps_since_whole = 0;
        ::testing::AssertionResult same = same_machine(t, i, SameMachineScope::whole);
        if (!same) return same << " (after the step at 0x" << hex(pc, 4) << ")";
    } else if (compare_every_step && !halted_step) {
        ::testing::AssertionResult same = same_machine(t, i, SameMachineScope::step);
        if (!same) return same << " (after the step at 0x" << hex(pc, 4) << ")";
    }
    if (frame_end) {
        if (t->frame_done != i->frame_done) return ::testing::AssertionFailure() << "only one machine ended the frame";
        ot_reset_frame(t);
        ot_reset_frame(i);
        frames++;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult KitMachine::run_until(const std::function<bool(const OTContext*)>& done, uint64_t max_steps) {
    // A run ends with the whole machine compared, the pictures drawn since the last frame too.
    auto whole = [&]() -> ::testing::AssertionResult {
        steps_since_whole = 0;
        ::testing::AssertionResult same = same_machine(t, i, SameMachineScope::whole);
        if (!same) return same << " (at the end of the run, pc 0x" << hex(t->pc, 4) << ")";
        return same;
    };
    for (uint64_t n = 0; n < max_steps; n++) {
        if (done(t)) return whole();
        ::testing::AssertionResult ok = step();
        if (!ok) return ok;
    }
    if (done(t)) return whole();
    return ::testing::AssertionFailure() << "not done after " << max_steps << " steps (pc 0x" << hex(t->pc, 4) << ")";
}

::testing::AssertionResult KitMachine::call(const std::string& entry, uint64_t max_steps) {
    KitSymbol target = prog.symbol_at(entry);
    uint16_t stop = (uint16_t)(trampoline + 4);
    auto at_stop = [stop](const OTContext* c) { return c->stopped && c->pc == stop; };
    uint8_t lo = (uint8_t)target.address, hi = (uint8_t)(target.address >> 8);
    if (target.bank == 0) {
        poke(trampoline, {0xCD, lo, hi, 0x40});  // call target; ld b,b
        each([&](OTContext* c) {
            c->pc = trampoline;
            c->halted = 0;
        });
        return run_until(at_stop, max_steps);
    }
    // The game's far call: current_bank first, then the bank register, on the way in and back.
    uint16_t cb = prog.symbol("current_bank");
    uint8_t from = (uint8_t)bank();
    uint16_t at = (uint16_t)(trampoline - 16);
    poke(at, {0x3E, (uint8_t)target.bank,            // ld a,BB
              0xEA, (uint8_t)cb, (uint8_t)(cb >> 8),  // ld (current_bank),a
              0xEA, 0x00, 0x21,                       // ld (ROM_BANK),a
              0xCD, lo, hi,                           // call target
              0x3E, from,                             // ld a,R
              0xEA, (uint8_t)cb, (uint8_t)(cb >> 8),  // ld (current_bank),a
              0xEA, 0x00, 0x21,                       // ld (ROM_BANK),a
              0x40});                                 // ld b,b
    each([&](OTContext* c) {
        c->pc = at;
        c->halted = 0;
    });
    uint16_t back = (uint16_t)(at + 11);
    uint64_t before = t->total_cycles;
    uint64_t steps = 0;
    ::testing::AssertionResult ran = run_until(
        [&](const OTContext* c) {
            steps++;
            return c->pc == back && c->total_cycles != before;
        },
        max_steps);
    if (!ran) return ran;
    target_a = t->a;
    return run_until(at_stop, max_steps > steps ? max_steps - steps : 1);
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
        auto known = log_banks.find(n);
        uint16_t bank = known != log_banks.end() ? known->second : 0;
        std::string name = bank ? hex(bank, 2) + ":" + hex(back, 4) : "0x" + hex(back, 4);
        for (const KitPlacedStandIn& s : prog.stand_ins)
            if ((uint16_t)(s.address + 3) == back && s.bank == bank) name = s.name;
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
    log_banks.clear();
}

void KitMachine::log_bus(const std::vector<std::pair<uint16_t, uint16_t>>& ranges) {
    watched = ranges;
    ot_set_bus_watch(t, watched.empty() ? nullptr : &watch);
}

void KitMachine::set_divider(uint16_t counter) {
    each([&](OTContext* c) {
        // The sound unit's open span began from the old counter: close it first.
        otrt_audio_sync(c);
        c->div_counter = counter;
        c->io[0x04] = (uint8_t)(counter >> 8);
        otrt_tick_recheck(c);
    });
    divider_set_at = t->total_cycles;
    std::vector<std::pair<uint16_t, uint16_t>> ranges = watched;
    ranges.push_back({0xFF04, 0xFF05});
    log_bus(ranges);
}

std::vector<KitBusAccess> KitMachine::timer_reads() const {
    std::vector<KitBusAccess> out;
    for (const KitBusAccess& a : bus_accesses)
        if (!a.write && (a.address == 0xFF04 || a.address == 0xFF05)) out.push_back(a);
    return out;
}

std::vector<std::pair<uint16_t, uint16_t>> KitMachine::listed_fallback_sites() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (int k = 0; k < OT_MAX_FALLBACK_SITES; k++) {
        const OTFallbackSite& site = t->fallback_sites[k];
        if (site.used && prog.listed.count({site.bank, site.pc})) out.push_back({site.bank, site.pc});
    }
    return out;
}
