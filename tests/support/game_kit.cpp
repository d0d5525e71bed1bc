// The routine test kit: synthetic cartridges from the game listings plus a test's own listings,
// and lockstep runs of the translated and the interpreted machine.
#include "tests/support/game_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quenmarsh_routines.h"
#include "runtime/core/bus.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/interpreter.h"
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
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff size = in ? (std::streamoff)in.tellg() : -1;
    if (size < 0) return false;
    text->resize((size_t)size);
    in.seekg(0);
    return (bool)in.read(&(*text)[0], size);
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

// Assembles a cart into `p` (KitProgram::assemble_cart without the count).
::testing::AssertionResult assemble_kit_cart(const KitCart& cart, KitProgram* p) {
    *p = KitProgram();
    p->call_log = cart.call_log;
    p->log_routine = cart.log_routine;
    std::set<std::string> names;
    std::string stand_in_text;
    bool any_logged = false;
    for (const KitStandIn& s : cart.stand_ins) {
        uint16_t bank, address;
        if (!asm_entry_name_address(s.name, &bank, &address))
            return ::testing::AssertionFailure() << "stand-in " << s.name << " does not name an entry address";
        names.insert(s.name);
        p->stand_ins.push_back({address < 0x4000 ? (uint16_t)0 : bank, address, s.name});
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
    return assemble(sources, over, cart.header, cart.data, p);
}

}  // namespace

// The assembled programs on disk, in the build tree, so the tests of one binary, each run in a
// process of its own, share one assembly per cart. Every cart holds the game listings, so what
// they assemble to is stored once per build: a base file holds the program, image and listed
// addresses of the game alone (the cart with nothing of a test's own), and a cart's file holds
// only where its program differs from the base (mostly its symbols, image bytes and listed
// addresses). Files are compact (numbers as variable-length integers, each distinct string once)
// and mapped, not copied. A file holds its full key (the cart, every listing file's content, the
// test binary's own build) and is used only when the key matches. A cart's file is named after
// the cart alone, so a rebuild replaces it; the process that writes a build's base removes the
// files of earlier builds.
namespace {

static_assert(sizeof(AsmItem) == 184 && sizeof(AsmEntry) == 88 && sizeof(AsmRoutine) == 104 &&
                  sizeof(AsmSymbol) == 40 && sizeof(AsmSection) == 48 && sizeof(AsmAlternativeGroup) == 56,
              "the assembler's records changed: store, load and compare the new fields in the kit's program files");

const char kBaseMagic[] = "vesperline kit base 1\n";
const char kCartMagic[] = "vesperline kit cart 1\n";

// A file mapped read-only (empty when it cannot be).
struct Mapped {
    const uint8_t* data = nullptr;
    size_t size = 0;
    explicit Mapped(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) data = static_cast<const uint8_t*>(p), size = (size_t)st.st_size;
        }
        ::close(fd);
    }
    ~Mapped() {
        if (data) munmap(const_cast<uint8_t*>(data), size);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
};

struct Writer {
    std::string out;
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<const std::string*> strings;  // by id (the map's keys stay where they are)
    void u(uint64_t v) {
        for (; v >= 0x80; v >>= 7) out += (char)(v | 0x80);
        out += (char)v;
    }
    void i(int64_t v) { u((uint64_t)v << 1 ^ (uint64_t)(v >> 63)); }
    void s(const std::string& v) {
        auto placed = ids.emplace(v, (uint32_t)strings.size());
        if (placed.second) strings.push_back(&placed.first->first);
        u(placed.first->second);
    }
    void bytes(const uint8_t* p, size_t n) {
        u(n);
        out.append(reinterpret_cast<const char*>(p), n);
    }
    // The file: its magic, the key, the strings, then what was written.
    std::string file(const char* magic, const std::string& key) const {
        Writer head;
        head.out = magic;
        head.u(key.size());
        head.out += key;
        head.u(strings.size());
        for (const std::string* v : strings) head.u(v->size()), head.out += *v;
        return head.out + out;
    }
};

struct Reader {
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    bool ok = true;
    std::vector<std::string_view> strings;
    uint64_t u() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at == end) break;
            uint8_t b = *at++;
            v |= (uint64_t)(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        return ok = false, 0;
    }
    int64_t i() {
        uint64_t v = u();
        return (int64_t)(v >> 1) ^ -(int64_t)(v & 1);
    }
    size_t left() const { return (size_t)(end - at); }
    std::string_view view(uint64_t n) {
        if (n > left()) return ok = false, std::string_view();
        std::string_view v(reinterpret_cast<const char*>(at), (size_t)n);
        at += n;
        return v;
    }
    std::string s() {
        uint64_t k = u();
        if (k >= strings.size()) return ok = false, std::string();
        return std::string(strings[k]);
    }
    std::vector<uint8_t> bytes() {
        std::string_view v = view(u());
        return std::vector<uint8_t>(v.begin(), v.end());
    }
    // A count of records still to come in the file (each takes a byte at least).
    size_t count() {
        uint64_t n = u();
        if (n > left()) ok = false;
        return ok ? (size_t)n : 0;
    }
    // Opens a mapped file: its magic, then the key, which must be `key`, then the strings.
    bool open(const Mapped& file, const char* magic, const std::string& key) {
        at = file.data, end = file.data + file.size;
        size_t m = std::strlen(magic);
        if (!file.data || view(m) != std::string_view(magic, m)) return false;
        if (view(u()) != key || !ok) return false;
        strings.resize(count());
        for (std::string_view& v : strings) v = view(u());
        return ok;
    }
};

// Each record of the program: written, read and compared field by field.
void put(Writer& w, const AsmItem& x) {
    w.u(x.bank), w.u(x.address), w.bytes(x.bytes.data(), x.bytes.size()), w.u(x.is_data | x.prefixed << 1);
    w.u(x.opcode), w.u(x.operand), w.s(x.text), w.s(x.note), w.s(x.file), w.i(x.line), w.i(x.routine), w.i(x.section);
    w.u(x.labels.size());
    for (const std::string& l : x.labels) w.s(l);
    w.i(x.alternative_group), w.i(x.alternative);
}
void get(Reader& r, AsmItem& x) {
    x.bank = (uint16_t)r.u(), x.address = (uint16_t)r.u(), x.bytes = r.bytes();
    uint64_t flags = r.u();
    x.is_data = flags & 1, x.prefixed = flags & 2;
    x.opcode = (uint8_t)r.u(), x.operand = (uint32_t)r.u(), x.text = r.s(), x.note = r.s(), x.file = r.s();
    x.line = (int)r.i(), x.routine = (int)r.i(), x.section = (int)r.i();
    x.labels.resize(r.count());
    for (std::string& l : x.labels) l = r.s();
    x.alternative_group = (int)r.i(), x.alternative = (int)r.i();
}
bool same(const AsmItem& a, const AsmItem& b) {
    return a.bank == b.bank && a.address == b.address && a.bytes == b.bytes && a.is_data == b.is_data &&
           a.prefixed == b.prefixed && a.opcode == b.opcode && a.operand == b.operand && a.text == b.text &&
           a.note == b.note && a.file == b.file && a.line == b.line && a.routine == b.routine && a.section == b.section &&
           a.labels == b.labels && a.alternative_group == b.alternative_group && a.alternative == b.alternative;
}

void put(Writer& w, const AsmRoutine& x) {
    w.s(x.name), w.u(x.is_body), w.s(x.file), w.i(x.line), w.u(x.items.size());
    int64_t last = 0;
    for (size_t k : x.items) w.i((int64_t)k - last), last = (int64_t)k;
}
void get(Reader& r, AsmRoutine& x) {
    x.name = r.s(), x.is_body = r.u(), x.file = r.s(), x.line = (int)r.i();
    x.items.resize(r.count());
    int64_t last = 0;
    for (size_t& k : x.items) k = (size_t)(last += r.i());
}
bool same(const AsmRoutine& a, const AsmRoutine& b) {
    return a.name == b.name && a.is_body == b.is_body && a.file == b.file && a.line == b.line && a.items == b.items;
}

void put(Writer& w, const AsmEntry& x) {
    w.s(x.name), w.u(x.bank), w.u(x.address), w.i(x.routine), w.u(x.reconstructed), w.s(x.file), w.i(x.line);
}
void get(Reader& r, AsmEntry& x) {
    x.name = r.s(), x.bank = (uint16_t)r.u(), x.address = (uint16_t)r.u(), x.routine = (int)r.i();
    x.reconstructed = r.u(), x.file = r.s(), x.line = (int)r.i();
}
bool same(const AsmEntry& a, const AsmEntry& b) {
    return a.name == b.name && a.bank == b.bank && a.address == b.address && a.routine == b.routine &&
           a.reconstructed == b.reconstructed && a.file == b.file && a.line == b.line;
}

void put(Writer& w, const AsmSymbol& x) { w.s(x.name), w.u(x.value), w.u(x.bank), w.u(x.is_label); }
void get(Reader& r, AsmSymbol& x) {
    x.name = r.s(), x.value = (uint32_t)r.u(), x.bank = (uint16_t)r.u(), x.is_label = r.u();
}
bool same(const AsmSymbol& a, const AsmSymbol& b) {
    return a.name == b.name && a.value == b.value && a.bank == b.bank && a.is_label == b.is_label;
}

void put(Writer& w, const AsmSection& x) { w.u(x.bank), w.u(x.start), w.u(x.end), w.s(x.file), w.i(x.line); }
void get(Reader& r, AsmSection& x) {
    x.bank = (uint16_t)r.u(), x.start = (uint16_t)r.u(), x.end = (uint32_t)r.u(), x.file = r.s(), x.line = (int)r.i();
}
bool same(const AsmSection& a, const AsmSection& b) {
    return a.bank == b.bank && a.start == b.start && a.end == b.end && a.file == b.file && a.line == b.line;
}

void put(Writer& w, const AsmAlternativeGroup& x) {
    w.u(x.bank), w.u(x.address), w.u(x.length), w.i(x.count), w.s(x.file), w.i(x.line);
}
void get(Reader& r, AsmAlternativeGroup& x) {
    x.bank = (uint16_t)r.u(), x.address = (uint16_t)r.u(), x.length = (uint32_t)r.u(), x.count = (int)r.i();
    x.file = r.s(), x.line = (int)r.i();
}
bool same(const AsmAlternativeGroup& a, const AsmAlternativeGroup& b) {
    return a.bank == b.bank && a.address == b.address && a.length == b.length && a.count == b.count && a.file == b.file &&
           a.line == b.line;
}

// A list of records as the base's: how many lead and end it as in the base, and the rest.
template <class T>
void put_list(Writer& w, const std::vector<T>& v, const std::vector<T>& base) {
    size_t lead = 0, tail = 0;
    while (lead < v.size() && lead < base.size() && same(v[lead], base[lead])) lead++;
    while (tail < v.size() - lead && tail < base.size() - lead && same(v[v.size() - 1 - tail], base[base.size() - 1 - tail]))
        tail++;
    w.u(v.size()), w.u(lead), w.u(tail);
    for (size_t k = lead; k < v.size() - tail; k++) put(w, v[k]);
}
// Turns the base's list in `v` into the file's.
template <class T>
void get_list(Reader& r, std::vector<T>& v) {
    uint64_t n = r.u(), lead = r.u(), tail = r.u();
    if (!r.ok || lead > v.size() || tail > v.size() - lead || lead + tail > n || n - lead - tail > r.left()) {
        r.ok = false;
        return;
    }
    size_t own = (size_t)(n - lead - tail);
    if (tail == 0) {
        v.resize(lead);
        v.reserve(n);
        for (size_t k = 0; k < own && r.ok; k++) v.emplace_back(), get(r, v.back());
        return;
    }
    std::vector<T> out;
    out.reserve(n);
    std::move(v.begin(), v.begin() + lead, std::back_inserter(out));
    for (size_t k = 0; k < own && r.ok; k++) out.emplace_back(), get(r, out.back());
    std::move(v.end() - tail, v.end(), std::back_inserter(out));
    v = std::move(out);
}

void put_program(Writer& w, const AsmProgram& a, const AsmProgram& base) {
    put_list(w, a.items, base.items);
    put_list(w, a.routines, base.routines);
    put_list(w, a.entries, base.entries);
    put_list(w, a.symbols, base.symbols);
    put_list(w, a.sections, base.sections);
    put_list(w, a.alternative_groups, base.alternative_groups);
}
void get_program(Reader& r, AsmProgram& a) {
    get_list(r, a.items);
    get_list(r, a.routines);
    get_list(r, a.entries);
    get_list(r, a.symbols);
    get_list(r, a.sections);
    get_list(r, a.alternative_groups);
}

// The image as the base's: its size and the stretches that differ (two closer than 16 bytes
// make one).
void put_image(Writer& w, const std::vector<uint8_t>& v, const std::vector<uint8_t>& base) {
    auto differs = [&](size_t k) { return k >= base.size() || v[k] != base[k]; };
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t k = 0; k < v.size();) {
        if (!differs(k)) {
            k++;
            continue;
        }
        size_t start = k, end = k + 1;
        for (k++; k < v.size() && k < end + 16; k++)
            if (differs(k)) end = k + 1;
        runs.push_back({start, end - start});
        k = end;
    }
    w.u(v.size()), w.u(runs.size());
    size_t last = 0;
    for (const auto& run : runs) {
        w.u(run.first - last), w.bytes(&v[run.first], run.second);
        last = run.first + run.second;
    }
}
void get_image(Reader& r, std::vector<uint8_t>& v) {
    uint64_t n = r.u();
    if (n > (1u << 24)) return (void)(r.ok = false);
    v.resize((size_t)n);
    size_t runs = r.count(), at = 0;
    for (size_t k = 0; k < runs && r.ok; k++) {
        at += r.u();
        std::string_view bytes = r.view(r.u());
        if (at > v.size() || bytes.size() > v.size() - at) return (void)(r.ok = false);
        std::memcpy(v.data() + at, bytes.data(), bytes.size());
        at += bytes.size();
    }
}

// The listed addresses as the base's: those the base lists and the cart does not, then those
// the cart adds, each in order.
using Listed = std::set<std::pair<uint16_t, uint16_t>>;
void put_addresses(Writer& w, const std::vector<std::pair<uint16_t, uint16_t>>& v) {
    w.u(v.size());
    uint32_t last = 0;
    for (const auto& a : v) {
        uint32_t at = (uint32_t)a.first << 16 | a.second;
        w.u(at - last), last = at;
    }
}
void put_listed(Writer& w, const Listed& v, const Listed& base) {
    std::vector<std::pair<uint16_t, uint16_t>> gone, added;
    std::set_difference(base.begin(), base.end(), v.begin(), v.end(), std::back_inserter(gone));
    std::set_difference(v.begin(), v.end(), base.begin(), base.end(), std::back_inserter(added));
    put_addresses(w, gone);
    put_addresses(w, added);
}
void get_listed(Reader& r, Listed& v) {
    for (int part = 0; part < 2 && r.ok; part++) {
        size_t n = r.count();
        uint32_t at = 0;
        for (size_t k = 0; k < n && r.ok; k++) {
            at += (uint32_t)r.u();
            std::pair<uint16_t, uint16_t> a{(uint16_t)(at >> 16), (uint16_t)at};
            if (part == 0) v.erase(a);
            else v.emplace_hint(v.end(), a);
        }
    }
}

// Where a cart's own code went, as written after its differences from the base.
void put_own(Writer& w, const KitProgram& p) {
    w.u(p.test_code.size());
    for (const auto& c : p.test_code) w.u(c.first), w.u(c.second);
    w.u(p.stand_ins.size());
    for (const KitPlacedStandIn& x : p.stand_ins) w.u(x.bank), w.u(x.address), w.s(x.name);
    w.u(p.call_log), w.u(p.log_routine);
}
void get_own(Reader& r, KitProgram& p) {
    p.test_code.resize(r.count());
    for (auto& c : p.test_code) c.first = (uint32_t)r.u(), c.second = (uint32_t)r.u();
    p.stand_ins.resize(r.count());
    for (KitPlacedStandIn& x : p.stand_ins) x.bank = (uint16_t)r.u(), x.address = (uint16_t)r.u(), x.name = r.s();
    p.call_log = (uint16_t)r.u(), p.log_routine = (uint16_t)r.u();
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

std::string hash_name(const std::string& key) {
    size_t h = std::hash<std::string>()(key);
    return hex((uint32_t)h, 8) + hex((uint32_t)((uint64_t)h >> 32), 8);
}

// The program files of this test binary for the sources of this build.
struct KitFiles {
    std::filesystem::path dir = VESPERLINE_KIT_CACHE_DIR;
    std::string sources;  // the key of the base
    std::string stem;     // the test binary's file name: the files of one binary begin with it
    std::string base;     // stem.<hash of the sources>.base
    KitFiles() : sources(sources_key()) {
        std::error_code error;
        stem = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
        if (stem.empty()) stem = "kit";
        base = stem + "." + hash_name(sources) + ".base";
    }
    std::filesystem::path cart_file(const std::string& cart) const { return dir / (stem + "." + hash_name(cart) + ".cart"); }
    // A cart file's key: the cart, then the sources.
    std::string cart_key(const std::string& cart) const { return cart + "\n" + sources; }
};

// Reads the base's program, image and listed addresses into `p`.
bool load_base(const KitFiles& files, KitProgram* p) {
    Mapped file((files.dir / files.base).string());
    Reader r;
    if (!r.open(file, kBaseMagic, files.sources)) return false;
    get_program(r, p->program);
    get_image(r, p->image);
    get_listed(r, p->listed);
    return r.ok && r.at == r.end;
}

// Reads the program of a cart from its file, over the base's.
bool load_cart(const KitFiles& files, const std::string& cart, KitProgram* p) {
    Mapped file(files.cart_file(cart).string());
    Reader r;
    // The cart's key is checked before the base is read at all.
    if (!r.open(file, kCartMagic, files.cart_key(cart))) return false;
    *p = KitProgram();
    if (!load_base(files, p)) return false;
    get_program(r, p->program);
    get_image(r, p->image);
    get_listed(r, p->listed);
    get_own(r, *p);
    return r.ok && r.at == r.end;
}

// Writes a file whole under a name of this process's own, then renames it: a test in another
// process reads either no file or a complete one.
void write_whole(const std::filesystem::path& path, const std::string& content) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::filesystem::path part = path;
    part += ".part" + std::to_string(getpid());
    {
        std::ofstream out(part, std::ios::binary);
        out << content;
        if (!out) error = std::make_error_code(std::errc::io_error);
    }
    if (!error) std::filesystem::rename(part, path, error);
    if (error) std::filesystem::remove(part, error);
}

// Removes this binary's files of other builds: other bases, carts on other sources, parts left
// by a process that died while writing (after a day), and the whole-program files of earlier
// versions of the kit.
void prune(const KitFiles& files) {
    std::error_code error;
    std::string sources_mark = kCartMagic;
    auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(files.dir, error)) {
        std::string name = entry.path().filename().string();
        auto ends = [&name](const std::string& tail) {
            return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        bool remove = false;
        if (ends(".prog")) remove = true;
        if (name.compare(0, files.stem.size() + 1, files.stem + ".") == 0) {
            if (ends(".base")) remove = name != files.base;
            if (ends(".cart")) {
                // The sources end the key: a cart file of this build ends its key with them.
                Mapped file(entry.path().string());
                Reader r;
                r.at = file.data, r.end = file.data + file.size;
                size_t m = std::strlen(kCartMagic);
                remove = !file.data || r.view(m) != std::string_view(kCartMagic, m);
                std::string_view key = remove ? std::string_view() : r.view(r.u());
                remove = remove || !r.ok || key.size() < files.sources.size() ||
                         key.substr(key.size() - files.sources.size()) != files.sources;
            }
        }
        if (name.find(".part") != std::string::npos) {
            auto written = std::filesystem::last_write_time(entry.path(), error);
            remove = !error && now - written > std::chrono::hours(24);
        }
        if (remove) std::filesystem::remove(entry.path(), error);
    }
}

// Stores the program of a cart just assembled: as its differences from the base, written first
// (and the files of earlier builds removed) when this build has none yet.
void store_cart(const KitFiles& files, const std::string& cart, const KitProgram& p) {
    KitProgram base;
    if (!load_base(files, &base)) {
        base = KitProgram();
        if (!assemble_kit_cart(KitCart(), &base)) return;
        Writer w;
        put_program(w, base.program, AsmProgram());
        put_image(w, base.image, {});
        put_listed(w, base.listed, {});
        write_whole(files.dir / files.base, w.file(kBaseMagic, files.sources));
        prune(files);
    }
    Writer w;
    put_program(w, p.program, base.program);
    put_image(w, p.image, base.image);
    put_listed(w, p.listed, base.listed);
    put_own(w, p);
    write_whole(files.cart_file(cart), w.file(kCartMagic, files.cart_key(cart)));
}

}  // namespace

static int assemblies = 0;

int kit_assembly_count() { return assemblies; }

::testing::AssertionResult KitProgram::build(const KitCart& cart) {
    // Every test of a binary that builds the same cart shares one assembly: in this process,
    // and through the build tree's program files across the processes ctest runs them in. (The
    // store lives as long as the process: nothing to free at its exit.)
    static std::map<std::string, KitProgram>& built = *new std::map<std::string, KitProgram>();
    static const KitFiles files;
    std::string key = cart_key(cart);
    auto found = built.find(key);
    if (found != built.end()) {
        *this = found->second;
        return ::testing::AssertionSuccess();
    }
    if (load_cart(files, key, this)) return ::testing::AssertionSuccess();
    ::testing::AssertionResult ok = assemble_cart(cart);
    if (!ok) return ok;
    built.emplace(key, *this);
    store_cart(files, key, *this);
    return ok;
}

::testing::AssertionResult KitProgram::assemble_cart(const KitCart& cart) {
    assemblies++;
    return assemble_kit_cart(cart, this);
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

namespace {

// The kit's machines keep the runtime's fallback inventory (listed_fallback_sites reads it): the
// first machine made turns the tracking on, the last one gone puts back what it found.
int g_live_machines = 0;
uint8_t g_tracking_before = 0;

}  // namespace

KitMachine::KitMachine(KitProgram& program, const OTConfig* config) : prog(program) {
    if (g_live_machines++ == 0) g_tracking_before = otrt_dispatch_fallback_tracking_enabled;
    otrt_dispatch_fallback_tracking_enabled = 1;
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
    if (--g_live_machines == 0) otrt_dispatch_fallback_tracking_enabled = g_tracking_before;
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

std::vector<std::pair<uint16_t, uint16_t>> KitMachine::fallback_sites() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    if (!t) return out;
    // A full inventory drops the places it has no room for: the list would miss them.
    if (t->fallback_sites_dropped)
        ADD_FAILURE() << "the fallback inventory is full: " << t->fallback_sites_dropped << " fallbacks were not recorded";
    for (int k = 0; k < OT_MAX_FALLBACK_SITES; k++) {
        const OTFallbackSite& site = t->fallback_sites[k];
        if (site.used && std::find(out.begin(), out.end(), std::make_pair(site.bank, site.pc)) == out.end())
            out.push_back({site.bank, site.pc});
    }
    return out;
}

std::vector<std::pair<uint16_t, uint16_t>> KitMachine::listed_fallback_sites() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& site : fallback_sites())
        if (prog.listed.count(site)) out.push_back(site);
    return out;
}
