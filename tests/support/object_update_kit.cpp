// Fixtures for the object update of bank 0x16 (object_update_kit.h).
#include "tests/support/object_update_kit.h"

#include <cstdio>

#include "tests/support/object_engine_kit.h"

// Builds the cart and machine state an object update runs in, then runs updates one slot at a
// time. Short assembly texts replace the update's neighbours; the contact handling and the probes
// take their answers from scratch bytes in work RAM, so a test steers them by poking memory.
// Preparing a scene zeroes the slots, so records go in after it. A frame then starts with the
// parity step, followed by one update per slot.
const std::vector<uint8_t> kSpeedCurve = {
    0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x03, 0x02, 0x03, 0x03,
    0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03,
    0x02, 0x03, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};

namespace {

// The literal addresses must stay equal to kUpdateSeenHide, kUpdateContactStop and
// kUpdateHitSpecial. object_hide is stored before the hit test, so it is noted for a hit and a
// miss alike.
const char* const kContact = R"(ldh a,(object_hide)
ld (0xDC00),a
ldh a,(object_carry)
bit 0,a
jr z,.quiet
ld a,(0xDC05)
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

const char* const kSetUp = R"(ldh a,(object_state)
and a
ret nz
inc a
ldh (object_state),a
ret)";

// 02:463C: the spawn template's attribute from the facing byte, the sprite set-up 02:4240 (which
// leaves an object made by another object as it is), engine_stop 1.
const char* const kFreshSetUp = R"(ldh a,(object_attr+1)
ld (spawn_template+2),a
call func_02_4240
ld a,0x01
ld (engine_stop),a
ret)";

// The text fixes only the address; the byte is loaded when the probe runs, so its answer can
// change between two updates of one cart.
std::string probe(uint16_t result) {
    char text[80];
    std::snprintf(text, sizeof text, "ld a,(0x%04X)\nld (engine_flags_af2f),a\nret", result);
    return text;
}

// A curve step: B = the curve byte at `table` + object_timer, C = the limit, object_timer + 1
// unless it already equals the limit. The steps' entries lie a few bytes apart, so the stand-ins
// jump to these copies at 16:7900 and 16:7920.
std::string curve_step(const char* entry, uint16_t table, uint8_t limit) {
    char text[512];
    // B is loaded before the limit test, so at the limit the step still yields a curve byte while
    // the timer stands still. The test is for equality alone, so the timer must start at or below
    // the limit.
    std::snprintf(text, sizeof text,
                  ".section 16:%s\nfunc_16_%s:\n        ldh a,(object_timer)\n        ld e,a\n        ld d,0x00\n"
                  "        ld hl,0x%04X\n        add hl,de\n        ld b,(hl)\n        ld c,0x%02X\n        cp c\n"
                  "        ret z\n        inc a\n        ldh (object_timer),a\n        ret\n",
                  entry, entry, table, limit);
    return text;
}

// 16:73C6: state 2 and 0xFFDD 0x20 when the player's X (player_box) is greater than object_x,
// else state 1 and 0xFFDD 0; A = 0xFFDD.
const char* const kFacePlayer = R"(ld a,(player_box+1)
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
ret)";

// 16:731D without the spawn on the wrap: defeated_count + 1 in BCD.
const char* const kCountDefeat = R"(ld a,(defeated_count)
add a,0x01
daa
ld (defeated_count),a
ret)";

}  // namespace

KitCart object_update_cart(const ObjectUpdateCart& c) {
    KitCart cart;
    cart.listings = {".section 02:4000\nfunc_02_4000:\n        ld de,0x0150\n        ld a,(camera_x)\n"};
    cart.stand_ins = {
        {"func_02_4c31"},                                      // the spawner
        {"func_03_4000"},                                      // the renderer
        {"func_02_45aa", c.contact.empty() ? kContact : c.contact},
        {"func_02_463c", kFreshSetUp},
        {"func_02_443c", probe(kUpdateProbeRight)},            // 0x3BB8
        {"func_02_44ea", probe(kUpdateProbeLeft)},             // 0x3C1C
        {"func_02_4358", probe(kUpdateProbeFloor)},            // 0x3B40
        {kUpdateKindHandler[0], c.kind_handler[0].empty() ? kSetUp : c.kind_handler[0]},
        {kUpdateKindHandler[1], c.kind_handler[1].empty() ? kSetUp : c.kind_handler[1]},
    };
    if (c.shared_stand_ins) {
        cart.stand_ins.push_back({"func_16_73c6", kFacePlayer});
        cart.stand_ins.push_back({"func_16_7451", "jp func_16_7920"});
        cart.stand_ins.push_back({"func_16_7481", "jp func_16_7900"});
        // The rise ends at 0x74A4 + 0x0F = 0x74B3, the last of the 44 curve bytes; the fall below
        // ends at 0x7488 + 0x15 = 0x749D.
        cart.listings.push_back(curve_step("7900", 0x74A4, 0x0F));
        cart.listings.push_back(curve_step("7920", 0x7488, 0x15));
        cart.stand_ins.push_back({"func_16_731d", kCountDefeat});
    }
    add_object_sprite_tables(cart);
    cart.data.push_back({0x16, 0x7488, kSpeedCurve});
    const uint16_t tables[2] = {0x4040, 0x5C07};
    const int kinds[2] = {0x60, 0x68};
    for (int set = 0; set < 2; set++) {
        // The default words are the addresses in the names of kUpdateKindHandler, so the two must
        // change together.
        std::vector<uint16_t> words(kinds[set], (uint16_t)(set == 0 ? 0x7800 : 0x7840));
        // For a kind past the table's end (from 0x60 in set 0, from 0x68 in set 1) at() throws; of
        // two words for one kind the later wins.
        for (const ObjectUpdateCart::Word& w : c.words)
            if (w.set == set) words.at(w.kind) = w.word;
        std::vector<uint8_t> bytes;
        // Table words are stored low byte first, unlike the coordinates in a record: 0x7840
        // becomes 0x40, 0x78.
        for (uint16_t w : words) bytes.push_back((uint8_t)w), bytes.push_back((uint8_t)(w >> 8));
        cart.data.push_back({0x16, tables[set], bytes});
    }
    return cart;
}

// Offsets count from 0xFFD0 once the record is in cur_object, so facing at 0x0D is read at 0xFFDD.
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

void place_update_player(KitMachine& m, const UpdatePlayer& p) {
    m.set16("player_box", p.box_x);
    m.set16("player_box", p.box_y, 2);
    // A box at (0x0440, 0x0230) puts the player at (0x0438, 0x0210).
    m.set16("player_x", (uint16_t)(p.box_x - 8));
    m.set16("player_y", (uint16_t)(p.box_y - 0x20));
    m.set8("player_facing", p.facing);
    m.set8("pad_held", p.pad_held);
    m.set8("player_auto_move", p.auto_move);
}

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
    // Has to follow the fill of 0xDC00-0xDC0F, which would clear it.
    m.poke(kUpdateHitSpecial, {0x01});
    m.set16("camera_x", 0x0400);
    m.set16("camera_y", 0x0200);
    place_update_player(m, s.player);
}

void update_next_frame(KitMachine& m) {
    uint8_t parity = (uint8_t)(m.get8("engine_frame_parity") ^ 1);
    m.set8("engine_frame_parity", parity);
    // From parity 0 and counter 0x10, three calls give 1 and 0x11, 0 and 0x11, then 1 and 0x12.
    if (parity == 1) m.set8("object_frame_counter", (uint8_t)(m.get8("object_frame_counter") + 1));
}

namespace {
void enter_slot(KitMachine& m, int slot) {
    // Slot 2 gives 0xAD40 + 8 = 0xAD48, stored below as 0xAD, 0x48.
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

::testing::AssertionResult update_direct(KitMachine& m, int slot) {
    enter_slot(m, slot);
    return m.call("func_3a50");
}

::testing::AssertionResult update_slot_copied(KitMachine& m, int slot) {
    uint16_t at = update_slot_address(slot);
    if (m.peek((uint16_t)(at + 8)) < 2) return ::testing::AssertionSuccess();
    std::vector<uint8_t> record;
    for (int k = 0; k < 0x20; k++) record.push_back(m.peek((uint16_t)(at + k)));
    m.poke(0xFFD0, record);
    ::testing::AssertionResult ran = update_direct(m, slot);
    // A failed run leaves the slot's record as it was before the copy.
    if (!ran) return ran;
    // Cleared before the copy back, so the slot does not carry the same contact bits into its next
    // update.
    if (m.get8("engine_update_done")) m.set8("object_carry", 0);
    m.set8("engine_update_done", 0);
    // Without this the vector would grow to 0x40 bytes and the poke would run over the next slot.
    record.clear();
    for (int k = 0; k < 0x20; k++) record.push_back(m.peek((uint16_t)(0xFFD0 + k)));
    m.poke(at, record);
    return ::testing::AssertionSuccess();
}
