// Fixtures for tests of the main object engine of bank 0x02 (object_engine_kit.h).
#include "tests/support/object_engine_kit.h"

#include <cstdio>

namespace {

const uint16_t kKindSprites[2] = {0x4B61, 0x4BC1};
const uint16_t kBoxWords[2] = {0x4737, 0x4935};
// The boxes, 4 bytes per sprite: set 0 from 0x7800, set 1 from 0x7C00, past the bank's code so
// that no listing of the bank meets them. Set 0's word table ends where set 1's begins, so it
// holds sprites 0x00-0xFE.
const uint16_t kBoxes[2] = {0x7800, 0x7C00};
const int kBoxSprites[2] = {0xFF, 0x100};

}  // namespace

uint8_t object_kind_sprite(int set, uint8_t kind) { return (uint8_t)(0x20 + set * 0x30 + kind); }

std::vector<uint8_t> object_sprite_box(int set, uint8_t sprite) {
    uint8_t b = (uint8_t)(set * 0x40 + (sprite & 0x3F) + (sprite >> 7) * 0x80);
    return {b, (uint8_t)(b + 1), (uint8_t)(b + 2), (uint8_t)(b + 3)};
}

void add_object_sprite_tables(KitCart& cart) {
    for (int set = 0; set < 2; set++) {
        std::vector<uint8_t> kinds, words, boxes;
        for (int k = 0; k < 0x60; k++) kinds.push_back(object_kind_sprite(set, (uint8_t)k));
        for (int s = 0; s < kBoxSprites[set]; s++) {
            uint16_t at = (uint16_t)(kBoxes[set] + 4 * s);
            words.push_back((uint8_t)(at & 0xFF));
            words.push_back((uint8_t)(at >> 8));
            std::vector<uint8_t> box = object_sprite_box(set, (uint8_t)s);
            boxes.insert(boxes.end(), box.begin(), box.end());
        }
        cart.data.push_back({0x02, kKindSprites[set], kinds});
        cart.data.push_back({0x02, kBoxWords[set], words});
        cart.data.push_back({0x02, kBoxes[set], boxes});
    }
}

KitCart object_engine_cart(const ObjectEngineCart& e) {
    KitCart cart;
    char prologue[128];
    std::snprintf(prologue, sizeof prologue,
                  ".section 02:4000\nfunc_02_4000:\n        ld de,0x%04X\n        ld a,(camera_x)\n", e.margin);
    cart.listings = {prologue};
    cart.stand_ins = {
        {"func_16_4000", e.handler},   // the state handlers' update
        {"func_03_4000"},              // the renderer
        // The release: unless engine_flags_af26 is set, an object from the level list re-arms
        // its entry (0x10 when its own spawn state is 0x10, else 0); the count of the object's
        // kind of slot down, cur_object cleared, engine_stop 2, engine_flags_af26 0.
        {"func_16_72d7", R"(ld a,(engine_flags_af26)
and a
jr nz,.count_down
ldh a,(object_link)
cp 0xAD
jr nc,.count_down
ld h,a
ldh a,(object_link+1)
ld l,a
ldh a,(object_spawn_state)
cp 0x10
jr z,.rearm
xor a
.rearm:
ld (hl),a
.count_down:
ld hl,engine_counters_af40
ldh a,(object_status)
cp 0x01
jr z,.count
inc hl
.count:
dec (hl)
ld hl,cur_object
ld b,0x20
xor a
.clear:
ld (hl+),a
dec b
jr nz,.clear
ld a,0x02
ld (engine_stop),a
xor a
ld (engine_flags_af26),a
ret)"},
    };
    if (e.spawner_stand_in) cart.stand_ins.push_back({"func_02_4c31"});
    add_object_sprite_tables(cart);
    return cart;
}

std::vector<uint8_t> object_record(const ObjectSlot& s) {
    std::vector<uint8_t> r(0x20);
    for (int k = 0; k < 0x20; k++) r[k] = (uint8_t)(0x90 + k);
    r[0] = (uint8_t)(s.x >> 8), r[1] = (uint8_t)s.x;
    r[3] = (uint8_t)(s.y >> 8), r[4] = (uint8_t)s.y;
    r[5] = s.kind, r[6] = (uint8_t)(s.link >> 8), r[7] = (uint8_t)s.link;
    r[8] = s.status, r[0x0B] = s.sprite;
    r[0x11] = s.saved_hide, r[0x12] = s.hide, r[0x17] = s.carry;
    return r;
}

void prepare_object_level(KitMachine& m, uint8_t bank, uint16_t camera_x, uint16_t camera_y, uint16_t player_x,
                          uint16_t player_y) {
    m.after_start_up(bank);
    m.fill(0xAD00, 0x200, 0x00);
    m.fill(0xAF00, 0x100, 0x00);
    m.set16("camera_x", camera_x);
    m.set16("camera_y", camera_y);
    m.set16("player_x", player_x);
    m.set16("player_y", player_y);
}

void prepare_object_engine(KitMachine& m, const ObjectEngineScene& s) {
    prepare_object_level(m, 0x02, s.camera_x, s.camera_y, s.player_x, s.player_y);
    m.poke(0xAF24, {(uint8_t)(s.last_x >> 8), (uint8_t)s.last_x});  // engine_last_camera_x
    m.set8("engine_frame_parity", s.parity);
    m.set8("object_frame_counter", s.counter);
    m.set8("engine_sprite_table", s.sprite_set);
    m.poke(0xAF40, {5, 7});
}

std::vector<uint8_t> kit_peek_n(KitMachine& m, uint16_t at, size_t n) {
    std::vector<uint8_t> v;
    for (size_t k = 0; k < n; k++) v.push_back(m.peek((uint16_t)(at + k)));
    return v;
}
