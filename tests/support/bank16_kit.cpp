// Fixtures for tests of the bank-0x16 object services (bank16_kit.h).
#include "tests/support/bank16_kit.h"

// Builds the cartridge and memory state for these tests: bank16_cart supplies the ROM side, then
// prepare_bank16 sets up a machine, after which the slot and current-object setters can override
// single records. The ObjectSlot overloads go through object_record to the byte versions, so both
// forms end in the same poke.
const std::vector<uint8_t> kSpeedStepBytes = {
    // accel_step_table, 16:7488-16:749D
    0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02,
    0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03,
    // decel_step_table, 16:749E-16:74B3
    0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x02,
    0x01, 0x02, 0x02, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
};

// On the early return spawn_template+2 keeps the byte func_02_463c saved there; otherwise A is
// still zero after the 17-byte clear, so the last store zeroes it.
std::vector<KitStandIn> object_reset_stand_ins() {
    return {
        {"func_02_463c", R"(ld a,(object_attr+1)
ld (spawn_template+2),a
call func_02_4240
ld a,0x01
ld (engine_stop),a
ret)"},
        {"func_02_4240", R"(ldh a,(object_link)
cp 0xAD
ret nc
ld hl,kind_sprite_table
ld a,(engine_sprite_table)
and a
jr z,.set
ld hl,kind_sprite_table_02_4bc1
.set:
ldh a,(object_kind)
ld e,a
ld d,0x00
add hl,de
ld a,(hl)
ldh (object_sprite),a
ld a,(spawn_template+2)
ldh (object_attr+1),a
ld hl,object_attr+2
ld b,0x11
xor a
.clear:
ld (hl+),a
dec b
jr nz,.clear
ld (spawn_template+2),a
ret)"},
    };
}

// The sprite tables are added in every case because func_02_4240 indexes them by object_kind.
KitCart bank16_cart(const Bank16Cart& b) {
    KitCart cart;
    cart.stand_ins = object_reset_stand_ins();
    add_object_sprite_tables(cart);
    if (b.speed_tables) cart.data.push_back({0x16, 0x7488, b.speed_bytes});
    return cart;
}

// n must be 0 to 15: slot 16 would start at 0xAF00, among the engine bytes.
void put_slot(KitMachine& m, int n, const std::vector<uint8_t>& record) { m.poke(slot_address(n), record); }

void put_slot(KitMachine& m, int n, const ObjectSlot& s) { put_slot(m, n, object_record(s)); }

// Clears all 16 * 0x20 bytes first, so earlier records vanish; in_use 0x0005 fills slots 0 and 2,
// at X 0x100 and 0x120.
void fill_slots(KitMachine& m, uint16_t in_use) {
    m.fill(0xAD00, 0x200, 0x00);
    for (int n = 0; n < 16; n++) {
        if (!(in_use & (1u << n))) continue;
        ObjectSlot s;
        s.x = (uint16_t)(0x100 + 0x10 * n);
        s.status = 2;
        put_slot(m, n, s);
    }
}

void set_cur_object(KitMachine& m, const std::vector<uint8_t>& record) { m.poke(0xFFD0, record); }

void set_cur_object(KitMachine& m, const ObjectSlot& s) { set_cur_object(m, object_record(s)); }

// Slot 3 gives 0xAD68, stored as AD, 68.
void set_running_slot(KitMachine& m, int n) {
    uint16_t status = (uint16_t)(slot_address(n) + 8);
    m.poke(0xAF28, {(uint8_t)(status >> 8), (uint8_t)status});  // engine_slot_ptr, high byte first
}

// Low byte first, unlike engine_slot_ptr.
void set_player_box(KitMachine& m, uint16_t x, uint16_t y) {
    m.poke(0xAF30, {(uint8_t)x, (uint8_t)(x >> 8), (uint8_t)y, (uint8_t)(y >> 8)});
}

void prepare_bank16(KitMachine& m, const Bank16Scene& s) {
    prepare_object_level(m, 0x16, s.camera_x, s.camera_y, s.player_x, s.player_y);
    set_player_box(m, (uint16_t)(s.player_x + 8), (uint16_t)(s.player_y + 0x20));
    m.poke(0xAF40, {s.waiting, s.active});
    m.set8("object_frame_counter", s.counter);
    set_running_slot(m, s.running_slot);
}
