// The object-update harness (kind_update_kit.h).
#include "tests/support/kind_update_kit.h"

#include "tests/support/bank16_kit.h"
#include "tests/support/object_engine_kit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

namespace {

// The probes of bank 0x02 behind the home trampolines 0x3AF0-0x3C58, in trampoline order.
struct Probe {
    const char* trampoline;
    const char* probe;
};
// A row's position is also its byte in the probe script: kind_update_cart hands out the addresses
// in this order and set_probe_result finds them again by index. func_3b40 is the fifth row, index
// 4, so its probe reads 0xDD04. A new row must keep both users in step by staying in this one
// table.
const Probe kProbes[] = {
    {"func_3af0", "func_02_43ec"}, {"func_3b04", "func_02_4403"}, {"func_3b18", "func_02_4318"},
    {"func_3b2c", "func_02_4338"}, {"func_3b40", "func_02_4358"}, {"func_3b54", "func_02_4381"},
    {"func_3b68", "func_02_4394"}, {"func_3b7c", "func_02_43b0"}, {"func_3b90", "func_02_43d0"},
    {"func_3ba4", "func_02_441a"}, {"func_3bb8", "func_02_443c"}, {"func_3bcc", "func_02_4462"},
    {"func_3be0", "func_02_4484"}, {"func_3bf4", "func_02_44a6"}, {"func_3c08", "func_02_44c8"},
    {"func_3c1c", "func_02_44ea"}, {"func_3c30", "func_02_4510"}, {"func_3c44", "func_02_4532"},
    {"func_3c58", "func_02_4554"},
};

// Helpers of the stand-ins, at 16:7F00 (a stand-in's own bytes end at the next stated entry, so
// the longer ones jump here).
const char* const kHelpers = R"(
; The release (16:72D7): the list entry re-armed for an object of the list (unless
; engine_flags_af26 says otherwise), the count of its kind of slot down, the defeat counted with
; engine_flags_af26 1, cur_object cleared, engine_stop 2, engine_flags_af26 0.
.section 16:7F00
func_16_7f00:
        ld a,(engine_flags_af26)
        and a
        jr nz,.counts
        ldh a,(object_link)
        cp 0xAD
        jr nc,.counts
        ld h,a
        ldh a,(object_link+1)
        ld l,a
        ldh a,(object_spawn_state)
        cp 0x10
        jr z,.mark
        xor a
.mark:
        ld (hl),a
.counts:
        ldh a,(object_status)
        cp 0x01
        jr nz,.running
        ld hl,engine_counters_af40
        dec (hl)
        jr .clear
.running:
        ld hl,engine_counters_af40+1
        dec (hl)
        ld a,(engine_flags_af26)
        cp 0x01
        call z,func_16_731d
.clear:
        ld hl,cur_object
        ld b,0x20
        xor a
.loop:
        ld (hl+),a
        dec b
        jr nz,.loop
        ld a,0x02
        ld (engine_stop),a
        xor a
        ld (engine_flags_af26),a
        ret

; 16:5D2D: the horizontal flip turned over, then the state swap.
.section 16:7F48
func_16_7f48:
        ldh a,(object_attr+1)
        xor 0x20
        ldh (object_attr+1),a
        jp func_16_5d33

; 16:6B0F and 16:6B21: a step of 4, or 2 in the alternative mode, down or up; the run's end turns
; the state (with the wave sound at the end of the down run).
.section 16:7F58
func_16_7f58:
        call func_16_7f68
        call func_3d3d
        jr func_16_7f78
.section 16:7F60
func_16_7f60:
        call func_16_7f68
        call func_3d2d
        jr func_16_7f78
.section 16:7F68
func_16_7f68:
        ld b,0x04
        ld a,(alt_mode_flag)
        bit 0,a
        ret z
        ld b,0x02
        ret
.section 16:7F78
func_16_7f78:
        ldh a,(object_counter_a)
        sub b
        ldh (object_counter_a),a
        ret nz
        ldh a,(object_counter_a+1)
        ldh (object_counter_a),a
        ldh a,(object_state)
        cp 0x01
        call z,func_16_6b45
        jp func_16_5d33

; 16:68C6: the ride platform's blink; at the count's end back to the list entry (16:6663).
.section 16:7F90
func_16_7f90:
        call func_16_768b
        ld hl,object_countdown
        dec (hl)
        ret nz
        jp func_16_6663

; 16:72BF: the five bytes of the list entry at object_link - 2, the re-initialisation through
; 02:463C, status 1.
.section 16:7FA0
func_16_7fa0:
        ldh a,(object_link)
        ld h,a
        ldh a,(object_link+1)
        ld l,a
        dec hl
        dec hl
        ld de,cur_object
        ld b,0x05
        call func_3caa
        call func_3aa0
        ld a,0x01
        ldh (object_status),a
        ret

; 16:731D: defeated_count + 1 in BCD.
.section 16:7FC0
func_16_7fc0:
        ld a,(defeated_count)
        add a,0x01
        daa
        ld (defeated_count),a
        ret
)";

struct HarnessStandIn {
    const char* name;
    const char* code;
    bool over_listed = false;  // laid over the game's listing too
    bool logged = true;        // false: no call log, for a stand-in with no room for it
};
const HarnessStandIn kStandIns[] = {
    {"func_16_72d7", "jp func_16_7f00"},
    {"func_16_5d2d", "jp func_16_7f48"},
    {"func_16_5d33", "ldh a,(object_state)\nxor 0x03\nldh (object_state),a\nret"},
    {"func_16_6b0f", "jp func_16_7f58"},
    {"func_16_6b21", "jp func_16_7f60"},
    {"func_16_68c6", "jp func_16_7f90"},
    // Four bytes before the fast crawler 16:6667: no room for the log call.
    {"func_16_6663", "call func_16_72bf\nret", false, false},
    {"func_16_72bf", "jp func_16_7fa0"},
    {"func_16_731d", "jp func_16_7fc0"},
    {"func_02_463c", R"(ldh a,(object_attr+1)
ld (spawn_template+2),a
call func_02_4240
ld a,0x01
ld (engine_stop),a
ret)"},
    {"func_02_45aa", R"(ldh a,(object_carry)
bit 0,a
ret nz
bit 1,a
ret z
ld a,(sfx_request_pulse)
cp 0x09
jr z,.kept
ld a,0x06
ld (sfx_request_pulse),a
.kept:
call func_3a78
xor a
ldh (object_kind),a
ldh (object_state),a
ldh (object_attr),a
ldh (object_hide),a
inc a
ld (engine_stop),a
ld (engine_update_done),a
ret)"},
    // The renderer stays a logged return even where it is listed: the harness's carts hold no
    // sprite tables, and its tests only watch that it is called.
    {"func_03_4000", "ret", true},
    {"func_16_73c6", "jp func_16_7e80"},
    {"func_16_7451", "jp func_16_7ec0"},
    {"func_16_7481", "jp func_16_7ee0"},
};

// Helpers of the stand-ins for whole updates, at 16:7E80.
const char* const kEntryHelpers = R"(
; 16:73C6: faces the player: state 2 and 0xFFDD 0x20 when the player's X (player_box) is greater
; than object_x, otherwise state 1 and 0xFFDD 0; A = 0xFFDD.
.section 16:7E80
func_16_7e80:
        ld a,(player_box+1)
        ld b,a
        ldh a,(object_x)
        cp b
        jr c,.right
        jr nz,.left
        ld a,(player_box)
        ld b,a
        ldh a,(object_x+1)
        cp b
        jr c,.right
.left:
        ld a,0x01
        ldh (object_state),a
        xor a
        ldh (object_attr+1),a
        ret
.right:
        ld a,0x02
        ldh (object_state),a
        ld a,0x20
        ldh (object_attr+1),a
        ret

; 16:7451 and 16:7481: B = the curve byte at 16:7488 or 16:74A4 + object_timer, C = the limit
; 0x15 or 0x0F, object_timer + 1 unless it already equals the limit.
.section 16:7EC0
func_16_7ec0:
        ld hl,0x7488
        ld c,0x15
        jr func_16_7ed0
.section 16:7ED0
func_16_7ed0:
        ldh a,(object_timer)
        ld e,a
        ld d,0x00
        add hl,de
        ld b,(hl)
        cp c
        ret z
        inc a
        ldh (object_timer),a
        ret
.section 16:7EE0
func_16_7ee0:
        ld hl,0x74A4
        ld c,0x0F
        jr func_16_7ed0
)";

// The kind handlers' default: an object in state 0 is set up as state 1.
const char* const kSetUp = R"(ldh a,(object_state)
and a
ret nz
inc a
ldh (object_state),a
ret)";

// start() zeroes these bytes, and frame() reads and clears them after an update. The order here is
// the order in which several requests of one update appear in `sounds`.
const char* const kSoundRequests[] = {"sfx_request_pulse", "sfx_request_wave", "sfx_request_noise",
                                      "music_request"};

// Cuts each line at its first semicolon, so that a label merely mentioned in a listing's comment
// is not taken for an entry by game_lists. A newline is added to every line, the last one
// included, which keeps the end of one listing apart from the start of the next when they are
// joined.
std::string without_comments(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t semi = line.find(';');
        out += (semi == std::string::npos ? line : line.substr(0, semi)) + "\n";
    }
    return out;
}

}  // namespace

// The listings are read once per process and joined into one string, and the answer for each name
// is then remembered. A listing that changes while the tests run is therefore not noticed.
bool game_lists(const std::string& name) {
    static std::map<std::string, bool> known;
    static std::string all;
    static bool read = false;
    if (!read) {
        for (const std::string& path : kit_game_listings()) {
            std::ifstream f(path);
            std::stringstream s;
            s << f.rdbuf();
            all += without_comments(s.str());
        }
        read = true;
    }
    auto it = known.find(name);
    if (it != known.end()) return it->second;
    bool found = false;
    // The search goes on from one character past each hit, because the first hit may be the tail
    // of a longer label while the real entry comes later in the text.
    for (size_t at = all.find(name + ":"); at != std::string::npos; at = all.find(name + ":", at + 1)) {
        // A hit at the very start of the text has no character before it, so a space stands for it
        // and the hit counts.
        char before = at == 0 ? ' ' : all[at - 1];
        // A letter, digit, underscore or dot in front means that the hit is part of a longer name
        // or a local label. The cast is needed because isalnum is undefined for negative char
        // values.
        if (!(std::isalnum((unsigned char)before) || before == '_' || before == '.')) found = true;
    }
    known[name] = found;
    return found;
}

// The addresses 0xDC00, 0xDC01 and 0xDC02 are written out here, so they have to change together
// with kUpdateSeenHide, kUpdateContactStop and kUpdateHitSpecial.
const char* const kHitContact = R"(ldh a,(object_hide)
ld (0xDC00),a
ldh a,(object_carry)
bit 0,a
jr z,.quiet
ld a,(0xDC02)
ldh (object_special),a
xor a
ldh (object_state),a
ldh (object_timer),a
ld a,0x01
ld (engine_stop),a
ret
.quiet:
ld a,(0xDC01)
ld (engine_stop),a
ret)";

KitCart kind_update_cart(const KindUpdateCart& options) {
    KitCart cart;
    cart.listings = {kHelpers, kEntryHelpers};
    // Consulted for the names in kStandIns and for the probes, not for the two kind handlers,
    // which are replaced through kind_handler instead.
    auto left_out = [&](const std::string& name) {
        return std::find(options.without.begin(), options.without.end(), name) != options.without.end();
    };
    for (const HarnessStandIn& s : kStandIns) {
        // A test's own contact reaction replaces the listed one too.
        bool own_contact = std::string(s.name) == "func_02_45aa" && !options.contact.empty();
        if (left_out(s.name) || (!s.over_listed && !own_contact && game_lists(s.name))) continue;
        std::string code = s.code;
        if (own_contact) code = options.contact;
        cart.stand_ins.push_back({s.name, code, s.logged});
    }
    // The kind tables and their handlers.
    const uint16_t tables[2] = {0x4040, 0x5C07};
    // These are the addresses in the names of kUpdateKindHandler, func_16_7e00 and func_16_7e40.
    // The table words would lead elsewhere if one changed without the other.
    const uint16_t handlers[2] = {0x7E00, 0x7E40};
    const size_t kinds[2] = {0x60, 0x68};
    for (int set = 0; set < 2; set++) {
        // Every kind starts out at its set's handler, so a test names only the kinds it cares
        // about.
        std::vector<uint16_t> words(kinds[set], handlers[set]);
        // When the same kind is given twice the later word wins. A kind outside its table, such as
        // 0x60 in set 0, makes at() throw instead of writing past the table.
        for (const KindUpdateCart::KindWord& w : options.kind_words)
            if (w.set == set) words.at(w.kind) = w.word;
        std::vector<uint8_t> bytes;
        // Words are stored low byte first, as the CPU expects: 0x7E40 becomes 0x40, 0x7E.
        for (uint16_t w : words) bytes.push_back((uint8_t)w), bytes.push_back((uint8_t)(w >> 8));
        // The first table takes 0x60 words, 0xC0 bytes, and so fills 0x4040-0x40FF, ending right
        // before 0x4100. The second takes 0xD0 bytes, 0x5C07-0x5CD6.
        cart.data.push_back({0x16, tables[set], bytes});
        // An empty string selects the default set-up code, so a handler that does nothing has to
        // be given as an explicit ret.
        const std::string& code = options.kind_handler[set];
        cart.stand_ins.push_back({kUpdateKindHandler[set], code.empty() ? kSetUp : code});
    }
    if (options.object_tables) {
        add_object_sprite_tables(cart);
        cart.data.push_back({0x16, 0x7488, kSpeedStepBytes});
    }
    if (options.scripted_probes) {
        int k = 0;
        for (const Probe& p : kProbes) {
            char code[96];
            // The index advances here, before the left_out test below, so leaving out one probe
            // does not shift the script bytes of those after it.
            std::snprintf(code, sizeof code, "ld a,(0x%04X)\nld (engine_flags_af2f),a\nret", kProbeScript + k++);
            if (!left_out(p.probe)) cart.stand_ins.push_back({p.probe, code});
        }
    }
    return cart;
}

// One program is shared by all callers in the process. A failed build is reported as a test
// failure but the program is still returned, and `built` stays false, so the next call tries
// again.
KitProgram& block_map_kind_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KindUpdateCart options;
        options.object_tables = true;
        options.scripted_probes = false;
        built = prog.build(kind_update_cart(options));
        EXPECT_TRUE(built);
    }
    return prog;
}

const std::vector<std::string>& probe_trampolines() {
    static std::vector<std::string> names;
    if (names.empty())
        for (const Probe& p : kProbes) names.push_back(p.trampoline);
    return names;
}

void set_probe_result(KitMachine& m, const std::string& trampoline, uint8_t flags) {
    const std::vector<std::string>& names = probe_trampolines();
    auto it = std::find(names.begin(), names.end(), trampoline);
    EXPECT_TRUE(it != names.end()) << "no scripted probe behind " << trampoline;
    // EXPECT_TRUE does not stop the test, so an unknown name has to return here; otherwise the
    // byte just past the last scripted one would be written.
    if (it == names.end()) return;
    m.poke((uint16_t)(kProbeScript + (it - names.begin())), {flags});
}

void put_cur_object(KitMachine& m, const CurObject& o) {
    // Clearing all 32 bytes first gives the fields not set below, such as 0xFFD2 between x and y,
    // a known 0.
    m.fill(0xFFD0, 0x20, 0x00);
    m.poke(0xFFD0, {(uint8_t)(o.x >> 8), (uint8_t)o.x});
    // Six bytes in a row, 0xFFD3-0xFFD8: y, kind, link and status. With the defaults they are 00
    // 60 4F AB 0E 02.
    m.poke(0xFFD3, {(uint8_t)(o.y >> 8), (uint8_t)o.y, o.kind, (uint8_t)(o.link >> 8), (uint8_t)o.link,
                    o.status});
    m.set8("object_sprite", o.sprite);
}

// The object's words are high byte first, the reverse of the CPU's own order: bytes 04 80 read as
// 0x0480.
uint16_t object_x(const KitMachine& m) { return (uint16_t)(m.peek(0xFFD0) << 8 | m.peek(0xFFD1)); }
uint16_t object_y(const KitMachine& m) { return (uint16_t)(m.peek(0xFFD3) << 8 | m.peek(0xFFD4)); }

// Lets a failed GoogleTest comparison print a request in readable form, for example {update 2:
// sfx_request_pulse 0x06}.
std::ostream& operator<<(std::ostream& out, const ObjectUpdateSound& s) {
    char text[96];
    std::snprintf(text, sizeof text, "{update %d: %s 0x%02X}", s.update, s.request.c_str(), s.value);
    return out << text;
}

// The harness keeps a reference to the machine, so the machine must outlive it.
ObjectUpdateHarness::ObjectUpdateHarness(KitMachine& machine, std::string kind_routine, int slot_index)
    : m(machine), routine(std::move(kind_routine)), slot(slot_index) {}

// Resets the machine but not the harness: `frames`, `updates` and `sounds` carry on from before
// when the same harness is started again.
void ObjectUpdateHarness::start(uint8_t counter, uint8_t parity) {
    m.after_start_up(0x02);
    // Cleared before the counter and parity are written, so that the clearing cannot wipe the
    // values passed in.
    m.fill(0xAF00, 0x100, 0x00);
    m.set8("object_frame_counter", counter);
    m.set8("engine_frame_parity", parity);
    for (const char* r : kSoundRequests) m.set8(r, 0);
}

// through_entry stays set afterwards; a later plain start() does not switch the harness back to
// calling `routine`.
void ObjectUpdateHarness::start_through_entry(uint8_t counter, uint8_t parity) {
    through_entry = true;
    start(counter, parity);
    m.set8("player_hurt_state", 0);
    m.set8("special_screen_request", 0);
}

::testing::AssertionResult ObjectUpdateHarness::frame() {
    uint16_t status_byte = (uint16_t)(0xAD08 + 0x20 * slot);
    // The parity turns over before the slot is considered. After start() with its defaults the
    // first frame has parity 1 and counter 0x11, so slot 0 in a non-zero state first runs on the
    // second frame, with parity 0.
    uint8_t parity = (uint8_t)(m.get8("engine_frame_parity") ^ 1);
    m.set8("engine_frame_parity", parity);
    if (parity == 1) m.set8("object_frame_counter", (uint8_t)(m.get8("object_frame_counter") + 1));
    m.set8("engine_stop", 0);
    m.set8("engine_object_contact", 0);
    // Worked out afresh on each frame, so a test may simply change player_x or player_y between
    // frames and the box follows.
    uint16_t px = m.get16("player_x"), py = m.get16("player_y");
    m.set16("player_box", (uint16_t)(px + 8));
    m.set16("player_box", (uint16_t)(py + 0x20), 2);
    // The slot pointer is stored high byte first: slot 1 gives AD 28.
    m.poke(0xAF28, {(uint8_t)(status_byte >> 8), (uint8_t)status_byte});
    if (use_slot) {
        std::vector<uint8_t> record;
        for (int k = 0; k < 0x20; k++) record.push_back(m.peek((uint16_t)(status_byte - 8 + k)));
        m.poke(0xFFD0, record);
    }
    // Written after the slot's copy, which would otherwise overwrite it. A zero leaves the byte as
    // it stands instead of clearing it.
    if (carry) m.set8("object_carry", carry);
    frames++;
    if (through_entry) {
        if (before_update) before_update(m);
        ::testing::AssertionResult r = m.call("func_3a50");
        if (!r) return r << " (frame " << frames << " through 16:4000)";
        // Taken from the flag because the entry decides for itself. The flag is cleared below
        // after every frame that ran, so a set flag here belongs to this call.
        ran = m.get8("engine_update_done") != 0;
        if (ran) updates++;
    } else {
        // State 0 runs on either parity, which lets a new object be set up at once. Otherwise slot
        // 3, for example, runs only on frames with parity 1.
        ran = m.get8("object_state") == 0 || (slot & 1) == parity;
        if (ran) {
            updates++;
            // Set before the call, as the routine is entered directly here. A routine may clear it
            // again, and the step after the update looks at what it left.
            m.set8("engine_update_done", 1);
            if (before_update) before_update(m);
            ::testing::AssertionResult r = m.call(routine);
            if (!r) return r << " (update " << updates << " of " << routine << ")";
        }
    }
    if (ran) {
        if (render) {
            ::testing::AssertionResult r = m.call("func_3c80");
            if (!r) return r << " (renderer after update " << updates << ")";
        }
        // object_carry is consumed only while the flag is still set; a routine that cleared the
        // flag keeps its carry bits for the next frame.
        if (m.get8("engine_update_done")) m.set8("object_carry", 0);
        m.set8("engine_update_done", 0);
        // Read only after a frame that ran. With through_entry, a request left on a frame without
        // an update waits in its byte and is logged under the next update's number.
        for (const char* request : kSoundRequests) {
            uint8_t v = m.get8(request);
            if (v) sounds.push_back({updates, request, v});
            m.set8(request, 0);
        }
    }
    // The record goes back on frames without an update too, so a carry written above reaches the
    // slot. A failed call has already returned by now and leaves the slot as it was.
    if (use_slot) {
        std::vector<uint8_t> record;
        for (int k = 0; k < 0x20; k++) record.push_back(m.peek((uint16_t)(0xFFD0 + k)));
        m.poke((uint16_t)(status_byte - 8), record);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ObjectUpdateHarness::update() {
    // The parity alternates, so a routine called directly gets its turn within two frames. Through
    // the entry there may be no update at all, and the limit turns that into a failure instead of
    // an endless loop.
    for (int k = 0; k < 4; k++) {
        ::testing::AssertionResult r = frame();
        if (!r || ran) return r;
    }
    return ::testing::AssertionFailure() << routine << " did not run in 4 frames";
}

::testing::AssertionResult ObjectUpdateHarness::run_updates(int n) {
    // Stops at the first failure, with the earlier updates already done and counted. With n 0
    // nothing runs and the result is success.
    for (int k = 0; k < n; k++) {
        ::testing::AssertionResult r = update();
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// Updates are numbered from 1, and an update that made no request gives an empty list.
std::vector<ObjectUpdateSound> ObjectUpdateHarness::sounds_of(int update) const {
    std::vector<ObjectUpdateSound> out;
    for (const ObjectUpdateSound& s : sounds)
        if (s.update == update) out.push_back(s);
    return out;
}

// Index k is the byte at 0xFFD0 + k once the record is in cur_object, so `facing` at 0x0D lands at
// 0xFFDD. The same layout serves a slot, whose status byte is at offset 8.
std::vector<uint8_t> update_record(const UpdateObject& o) {
    std::vector<uint8_t> r(0x20, 0x00);
    r[0x00] = (uint8_t)(o.x >> 8), r[0x01] = (uint8_t)o.x;
    r[0x02] = o.spawn_state;
    r[0x03] = (uint8_t)(o.y >> 8), r[0x04] = (uint8_t)o.y;
    r[0x05] = o.kind;
    r[0x06] = (uint8_t)(o.link >> 8), r[0x07] = (uint8_t)o.link;
    r[0x08] = o.status;
    r[0x0B] = o.sprite;
    r[0x0D] = o.facing;
    r[0x0F] = o.state, r[0x10] = o.timer;
    r[0x12] = o.hide;
    r[0x17] = o.carry;
    r[0x1B] = o.special;
    return r;
}

// update_next_frame and enter_slot do not touch player_box, so a test that drives slots with them
// should move the player through this call to keep box and position together.
void place_player(KitMachine& m, const UpdatePlayer& p) {
    m.set16("player_x", p.x);
    m.set16("player_y", p.y);
    m.set16("player_box", (uint16_t)(p.x + 8));
    m.set16("player_box", (uint16_t)(p.y + 0x20), 2);
    m.set8("player_facing", p.facing);
    m.set8("pad_held", p.pad_held);
    m.set8("player_auto_move", p.auto_move);
}

// Wipes all sixteen slots, 0xAD00-0xAEFF, so a test's records have to be placed after this call.
// The clearing comes before the individual settings for the same reason.
void prepare_object_update(KitMachine& m, const ObjectUpdateScene& s) {
    m.after_start_up(0x02);
    m.fill(0xAD00, 0x200, 0x00);
    m.fill(0xAF00, 0x100, 0x00);
    m.fill(0xFFD0, 0x20, 0x00);
    m.fill(0xDC00, 0x10, 0x00);
    m.set8("object_frame_counter", s.counter);
    m.set8("engine_frame_parity", s.parity);
    m.set8("engine_sprite_table", s.sprite_set);
    m.set8("player_hurt_state", 0);
    m.set8("special_screen_request", 0);
    m.poke(kUpdateHitSpecial, {0x01});
    // With the camera here, the default player at 0x0438, 0x0210 is 0x38 right of and 0x10 below
    // the camera's position, and the default UpdateObject is 0x40 right and 0x20 below.
    m.set16("camera_x", 0x0400);
    m.set16("camera_y", 0x0200);
    place_player(m, s.player);
}

void update_next_frame(KitMachine& m) {
    uint8_t parity = (uint8_t)(m.get8("engine_frame_parity") ^ 1);
    m.set8("engine_frame_parity", parity);
    // The counter advances on every second frame: from parity 0 and counter 0x10 come 1 and 0x11,
    // then 0 and 0x11, then 1 and 0x12. It wraps from 0xFF to 0.
    if (parity == 1) m.set8("object_frame_counter", (uint8_t)(m.get8("object_frame_counter") + 1));
}

namespace {
void enter_slot(KitMachine& m, int slot) {
    // For slot 3 this is 0xAD68. Bit 5 of the address is set for odd slots, which is how the
    // pointer also tells the slot's parity.
    uint16_t status = (uint16_t)(update_slot_address(slot) + 8);
    m.set8("engine_stop", 0);
    m.set8("engine_object_contact", 0);
    m.poke(0xAF28, {(uint8_t)(status >> 8), (uint8_t)status});
}
}  // namespace

::testing::AssertionResult update_slot(KitMachine& m, int slot) {
    enter_slot(m, slot);
    return m.call("func_02_418d");
}

::testing::AssertionResult update_slot_frames(KitMachine& m, int slot, int frames) {
    for (int k = 0; k < frames; k++) {
        // Each call advances the shared parity and counter. To run several slots in the same
        // frame, call update_next_frame once and then update_slot for each of them, not this
        // function once per slot.
        update_next_frame(m);
        ::testing::AssertionResult ran = update_slot(m, slot);
        if (!ran) return ran << " (frame " << k + 1 << " of " << frames << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult update_direct(KitMachine& m, int slot) {
    // Nothing is copied in or out, and engine_update_done is left as the entry set it, so the
    // caller can read whether the handler ran.
    enter_slot(m, slot);
    return m.call("func_3a50");
}

::testing::AssertionResult update_slot_copied(KitMachine& m, int slot) {
    uint16_t at = update_slot_address(slot);
    // Returns success before anything is written, so cur_object still holds the object of an
    // earlier turn.
    if (m.peek((uint16_t)(at + 8)) < 2) return ::testing::AssertionSuccess();
    std::vector<uint8_t> record;
    for (int k = 0; k < 0x20; k++) record.push_back(m.peek((uint16_t)(at + k)));
    m.poke(0xFFD0, record);
    ::testing::AssertionResult ran = update_direct(m, slot);
    if (!ran) return ran;
    // Has to come before the flag is cleared and before the copy back, so that the slot receives
    // the cleared carry byte.
    if (m.get8("engine_update_done")) m.set8("object_carry", 0);
    m.set8("engine_update_done", 0);
    // The vector is reused; without this the copy back would be 0x40 bytes long and run over the
    // following slot.
    record.clear();
    for (int k = 0; k < 0x20; k++) record.push_back(m.peek((uint16_t)(0xFFD0 + k)));
    m.poke(at, record);
    return ::testing::AssertionSuccess();
}
