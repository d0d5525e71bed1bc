// The world-map fixtures (world_map_kit.h).
#include "tests/support/world_map_kit.h"

#include "tests/support/kind_update_kit.h"

#include <algorithm>
#include <cstdio>

namespace {

struct MapStandIn {
    const char* name;
    const char* code;
    bool over_listed = false;  // laid even where a game listing lists it
};

// The other share's routines and the services beyond the bank, with the code their callers rely on.
const MapStandIn kMapStandIns[] = {
    {"func_0f_6d4c", "di\nret"},
    {"func_0f_438c", "ret"},
    {"func_0f_4fc8", "ret"},
    {"func_0f_6f2b", "ret"},
    {"func_0f_69fb", "ret"},
    {"func_0f_6a9a", "ei\nret"},
    {"func_0f_7156", "ei\nret"},
    {"func_0f_6ea4", "di\nret"},
    {"func_0f_61d7", "ld a,(0xDD80)\nret"},
    {"func_0f_738f", "ld a,(0xDD81)\nret"},
    // The area screens' per-frame handlers, areas 1-8, and the paid sequences' 9-0x0C.
    {"func_0f_58e6", "ret"},
    {"func_0f_5a2d", "ret"},
    {"func_0f_5b12", "ret"},
    {"func_0f_5b40", "ret"},
    {"func_0f_5dd3", "ret"},
    {"func_0f_5ec7", "ret"},
    {"func_0f_5fe8", "ret"},
    {"func_0f_5d8c", "ret"},
    {"func_0f_5dc3", "ret"},
    {"func_0f_5dc7", "ret"},
    {"func_0f_5dcb", "ret"},
    {"func_0f_5dcf", "ret"},
    // The area screens' set-ups, areas 2, 1, 3, 4, 5, 6, 7, 8.
    {"func_0f_50ff", "ret"},
    {"func_0f_5208", "ret"},
    {"func_0f_5371", "ret"},
    {"func_0f_549f", "ret"},
    {"func_0f_561f", "ret"},
    {"func_0f_579a", "ret"},
    {"func_0f_56eb", "ret"},
    {"func_0f_5880", "ret"},
    {"func_0f_62a2", "ret"},
    {"func_0f_63ba", "ret"},
    {"func_0f_62f7", "ret"},
    {"func_0f_6ef0", "ret"},
    {"func_0f_74a0", "ret"},
    {"func_0f_74b1", "ret"},
    {"func_0f_75a4", "ret"},
    {"func_0f_7307", "ret"},
    {"func_0f_735a", "ret"},
    {"func_0f_7495", "ret"},
    // What the node event check reaches in the figure's share: the node events and the area exits
    // (laid while not listed); the figure drawing (it ends with EI), the roaming marker, the edge
    // scrolls and the one-pixel scrolls, laid even over their listings so that the check's calls
    // show in the log (a test of the listed ones leaves them out with `without`).
    {"func_0f_45da", "ret"},
    {"func_0f_466c", "ret"},
    {"func_0f_4901", "ei\nret", true},
    {"func_0f_49f4", "ret", true},
    {"func_0f_4a31", "ret", true},
    {"func_0f_4a37", "ret", true},
    {"func_0f_4a5d", "ret", true},
    {"func_0f_4a63", "ret", true},
    {"func_0f_4a84", "ret", true},
    {"func_0f_4a8a", "ret", true},
    {"func_0f_4aab", "ret", true},
    {"func_0f_4ab1", "ret", true},
    // The sound driver's frame: stood in even once listed, so that tests count its updates.
    {"func_04_4030", "ret", true},
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void add_table(KitCart& cart, uint16_t address, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) cart.data.push_back({0x0F, address, bytes});
}

}  // namespace

KitCart world_map_cart(const WorldMapCart& options) {
    KitCart cart;
    for (const MapStandIn& s : kMapStandIns) {
        std::string name = s.name;
        // `without` wins over every other option, including a test's own code for the same name.
        if (contains(options.without, name)) continue;
        // A listed routine keeps its listing unless `replace` names it or the entry is
        // over_listed. A test's code for a listed name is therefore ignored without one of these,
        // while func_0f_4901 is stood in even when listed.
        if (!s.over_listed && !contains(options.replace, name) && game_lists(name)) continue;
        auto own = options.code.find(name);
        cart.stand_ins.push_back({name, own != options.code.end() ? own->second : s.code});
    }
    for (const auto& own : options.code) {  // a test's stand-in for a routine the kit does not name
        bool named = std::any_of(std::begin(kMapStandIns), std::end(kMapStandIns),
                                 [&](const MapStandIn& s) { return own.first == s.name; });
        // No listing check is made here: code given for a name outside the table is laid even if
        // the game lists it.
        if (!named && !contains(options.without, own.first)) cart.stand_ins.push_back({own.first, own.second});
    }
    for (const auto& seq : {std::make_pair("func_18_4512", &options.sequence_d),
                            std::make_pair("func_18_4028", &options.sequence_e)}) {
        if (contains(options.without, seq.first)) continue;
        if (!contains(options.replace, seq.first) && game_lists(seq.first)) continue;
        std::string code = *seq.second;
        // The added jump needs a line of its own, so a missing line end is supplied; empty code
        // leaves just the jump.
        if (!code.empty() && code.back() != '\n') code += '\n';
        cart.stand_ins.push_back({seq.first, code + "jp func_3e07"});
    }
    add_table(cart, 0x4218, options.node_levels);
    add_table(cart, 0x650E, options.node_flag_indexes);
    return cart;
}

// One byte for each node from 0x00 to 0x81.
std::vector<uint8_t> map_node_table(uint8_t value) { return std::vector<uint8_t>(0x82, value); }

void set_map_gate(KitMachine& m, uint8_t a) { m.poke(kMapGateResult, {a}); }
void set_map_price_result(KitMachine& m, uint8_t a) { m.poke(kMapPriceResult, {a}); }

void prepare_world_map(KitMachine& m, const WorldMapScene& scene) {
    m.after_start_up(0x0F);
    m.set8("IE", 0x00);
    // These fills clear 0xA600-0xA7FF and 0xA840-0xA87F. The second range holds the flag bytes
    // from 0xA848 on, so set_node_flag() has to come after this function or its value is lost.
    m.fill(0xA600, 0x200, 0x00);
    m.fill(0xA840, 0x40, 0x00);
    m.set8("map_submode", scene.submode);
    m.set8("map_node", scene.node);
    m.set8("map_input_lock", scene.input_lock);
    m.set8("map_action_busy", scene.action_busy);
    m.set8("map_state_selector", scene.state_selector);
    m.set8("pad_held", scene.pad_held);
    m.set8("pad_pressed", scene.pad_pressed);
    m.set8("game_state", scene.game_state);
}

// Index 0x05 is the byte at 0xA84D. Indexes above 0x37 lie past the range prepare_world_map()
// clears.
void set_node_flag(KitMachine& m, uint8_t index, uint8_t value) {
    m.poke((uint16_t)(0xA848 + index), {value});
}

uint8_t node_flag(const KitMachine& m, uint8_t index) { return m.peek((uint16_t)(0xA848 + index)); }

uint16_t MapPaths::lay(const std::vector<uint8_t>& steps, uint8_t to) {
    // The address is taken before the bytes grow. A first path of one step fills three bytes
    // (step, 0x00, target node), so the next one starts at kMapPathArea + 3.
    uint16_t address = (uint16_t)(kMapPathArea + bytes.size());
    bytes.insert(bytes.end(), steps.begin(), steps.end());
    bytes.push_back(0x00);
    bytes.push_back(to);
    return address;
}

uint16_t MapPaths::add(uint8_t from, MapDirection d, const std::vector<uint8_t>& steps, uint8_t to) {
    uint16_t address = lay(steps, to);
    point(from, d, address);
    return address;
}

// Each node has four words, one a direction, so node 3 starts at word 12. Pointing the same node
// and direction again replaces the word, but the earlier path's bytes stay in the area.
void MapPaths::point(uint8_t from, MapDirection d, uint16_t address) { words.at(from * 4u + d) = address; }

void MapPaths::fixed(const std::vector<uint8_t>& steps, uint8_t to) {
    // A second call replaces the fixed path, where lay() appends.
    fixed_path = steps;
    fixed_path.push_back(0x00);
    fixed_path.push_back(to);
}

void MapPaths::add_to(KitCart& cart) const {
    std::vector<uint8_t> table;
    // The whole table is laid, low byte first, including the words no path has set.
    for (uint16_t w : words) {
        table.push_back((uint8_t)w);
        table.push_back((uint8_t)(w >> 8));
    }
    cart.data.push_back({0x18, kMapPathTable, table});
    if (!bytes.empty()) cart.data.push_back({0x18, kMapPathArea, bytes});
    if (!fixed_path.empty()) cart.data.push_back({0x18, kMapFixedPath, fixed_path});
}

std::string sprite_writer_noting(uint16_t notes) {
    char head[64];
    std::snprintf(head, sizeof head, "push hl\nld hl,0x%04X\n", notes);
    // E is stored before `pop de` overwrites it with the caller's HL, which also balances the
    // push. The fixed values loaded into HL, DE and A at the end show up a caller that expects
    // those registers to be kept.
    return std::string(head) +
           "ld a,(hl)\ninc (hl)\nadd a,a\nadd a,a\nadd a,a\nadd a,0x10\nld l,a\n"
           "ld (hl),e\ninc hl\nld (hl),b\ninc hl\nld (hl),c\ninc hl\n"
           "pop de\nld (hl),e\ninc hl\nld (hl),d\ninc hl\n"
           "ld a,(current_bank)\nld (hl),a\ninc hl\nld a,(map_sprite_base)\nld (hl),a\n"
           "ld hl,0x1234\nld de,0x5678\nld a,0x9A\nret";
}

std::ostream& operator<<(std::ostream& os, const SpriteWriterCall& w) {
    // The byte fields are cast to int because a stream would print them as characters.
    return os << "{id " << int(w.e) << " x " << int(w.b) << " y " << int(w.c) << " hl " << w.hl << " bank "
              << int(w.bank) << " base " << int(w.base) << "}";
}

std::vector<SpriteWriterCall> sprite_writer_calls(const KitMachine& m, uint16_t notes) {
    std::vector<SpriteWriterCall> calls;
    for (int n = 0; n < m.peek(notes); ++n) {
        // The layout matches sprite_writer_noting(): E, B, C, HL low byte first, bank, sprite
        // base, and an eighth byte left unused.
        uint16_t at = uint16_t(notes + 0x10 + 8 * n);
        calls.push_back({m.peek(at), m.peek(uint16_t(at + 1)), m.peek(uint16_t(at + 2)),
                         uint16_t(m.peek(uint16_t(at + 3)) | m.peek(uint16_t(at + 4)) << 8), m.peek(uint16_t(at + 5)),
                         m.peek(uint16_t(at + 6))});
    }
    return calls;
}

KitProgram& world_map_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(world_map_cart()));
        // Set even when the build failed, so the failure is reported once and later callers get
        // the same program without another attempt.
        built = true;
    }
    return prog;
}
