// Fixtures the game-code tests share: what the start-up code leaves in HRAM for the VBlank
// handler, and ROM stretches whose every byte names its bank and address.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

// The ten bytes the start-up code copies from ROM 0x205B to 0xFFA0: start the OAM DMA from page
// 0xA1, wait 0x28 loops, return.
inline const std::vector<uint8_t> kGameOamDmaRoutine = {0x3E, 0xA1, 0xE0, 0x46, 0x3E, 0x28,
                                                         0x3D, 0x20, 0xFD, 0xC9};

// Puts the OAM-DMA routine where the start-up code leaves it, for the VBlank handler to call.
inline void put_oam_dma_routine(KitMachine& m) { m.poke(0xFFA0, kGameOamDmaRoutine); }

// A byte that names its bank and address; never 0x00, so a copied byte always differs from a
// cleared one.
inline uint8_t rom_tag(uint16_t bank, uint16_t address) {
    return (uint8_t)(bank * 37 + (address >> 8) * 11 + (address & 0xFF)) | 0x01;
}

// The ROM stretch [from, to) of a bank, every byte its tag.
inline AsmCartData tagged_rom(uint16_t bank, uint16_t from, uint32_t to = 0x8000) {
    AsmCartData data{bank, from, std::vector<uint8_t>(to - from)};
    for (size_t k = 0; k < data.bytes.size(); k++) data.bytes[k] = rom_tag(bank, (uint16_t)(from + k));
    return data;
}

// The bytes at [at, at + n), as the kit's peek reads them.
inline std::vector<uint8_t> peek_bytes(const KitMachine& m, uint16_t at, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t k = 0; k < n; k++) out[k] = m.peek((uint16_t)(at + k));
    return out;
}

// The writes of the bus log, as (address, value), in order.
using KitWrites = std::vector<std::pair<uint16_t, uint8_t>>;
inline KitWrites bus_writes(const KitMachine& m) {
    KitWrites out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) out.push_back({a.address, a.value});
    return out;
}

// The player's level position.
inline void set_player_position(KitMachine& m, uint16_t x, uint16_t y) {
    m.set16("player_x", x);
    m.set16("player_y", y);
}

// The VBlank interrupt alone enabled, none pending, and interrupts on: the next VBlank enters the
// handler.
inline void enable_vblank_interrupt(KitMachine& m) {
    m.set8("IF", 0x00);
    m.set8("IE", 0x01);
    m.each([](OTContext* c) { c->ime = 1; });
}

// A copy of the player update 0x0F74 at 0x3F50, for level runs that stand in for some of its steps:
// it calls the steps in the update's order, the listed ones running translated, the others as
// stand-ins. A cart takes it with kPlayerUpdateStandIn, which sends 0x0F74 there.
inline const char* const kPlayerUpdateCopy = R"(
.section 00:3f50
func_3f50:
        call func_3080
        call func_1401
        ld a,(player_auto_move)
        cp 0x10
        jr nc,.forced
        call func_0ff5
        call func_1c02
        call func_12a2
        call func_1416
        call func_14a9
        call func_1272
        call func_160d
        call func_1093
        call func_14fd
        call func_1704
        call func_16cf
        call func_181f
        call func_0fc2
        call func_14c2
        call func_118c
        call func_31a2
        call func_3454
        call func_32c4
        call func_331f
        call func_3252
        ret
.forced:
        call func_10ef
        ret
)";
inline const KitStandIn kPlayerUpdateStandIn{"func_0f74", "jp func_3f50"};

// A level played from power-on (tests/generated/test_game_level_run.cpp): the copy of the player
// update above, stand-ins for the services of the start-up, the main loop, the VBlank handler,
// the level-play frame and the player's steps that are not listed, and speed steps of +1 (the
// player walks one pixel a frame). With `draw_player` the far jump 0x2D0D runs the listed
// player sprite selection of bank 0x01 instead of a stand-in, on tagged figures (every number of
// 01:4000, see sprite_kit.h) and the spin table 01:5348 = 0x30-0x33.
inline KitCart level_run_cart(bool draw_player = false) {
    KitCart cart;
    cart.header.min_banks = 4;
    cart.listings = {kPlayerUpdateCopy};
    for (const char* name :
         {"func_2080", "func_1fd5", "func_208c", "func_20a7", "func_0afe", "func_387e", "func_076e", "func_2c64",
          "func_087c", "func_0b2d", "func_2065", "func_2d0d", "func_2c85", "func_2d80", "func_3756", "func_2a5b",
          "func_02_4000", "func_2d02", "func_2741", "func_315f", "func_3080", "func_0ff5", "func_14a9", "func_1272",
          "func_160d", "func_14fd", "func_16cf", "func_0fc2", "func_118c", "func_31a2", "func_3454", "func_331f",
          "func_3252", "func_14d8", "func_2c6f", "func_2c7a", "func_3738", "func_2c10", "func_200f"}) {
        if (draw_player && std::string(name) == "func_2d0d") continue;
        cart.stand_ins.push_back({name});
    }
    cart.stand_ins.push_back(kPlayerUpdateStandIn);
    cart.call_log = 0xAE00;  // the block map fills work RAM
    cart.data = {{0x00, 0x1A02, std::vector<uint8_t>(0x200, 0x01)}};
    if (draw_player) {
        KitPointerTable figures(0x01, 0x4000, 0x4200);
        figures.tagged(0x00, 0xFF);
        figures.add_to(cart);
        cart.data.push_back({0x01, 0x5348, {0x30, 0x31, 0x32, 0x33}});
    }
    return cart;
}

// The level of level_run_cart: open space (block 0x60) with a floor of solid blocks (0x10) in
// block row 0x12, where the feet of a player at y 0x0104 stand exactly on the blocks' tops; the
// player standing at x 0x0100 at walking speed with Right held, in level play (state 0x04).
struct LevelRunByte {
    const char* name;
    uint16_t value;
    int width;  // 1 or 2 bytes
};
inline const LevelRunByte kLevelRunStart[] = {
    {"player_x", 0x0100, 2},      {"player_y", 0x0104, 2},     {"player_x_speed", 0x80, 1},
    {"player_on_ground", 0xFF, 1}, {"player_jump_step", 0x00, 1}, {"player_power", 0x00, 1},
    {"player_auto_move", 0x00, 1}, {"level_mode", 0x00, 1},      {"demo_flags", 0x00, 1},
    {"pad_held", 0x10, 1},         {"pad_pressed", 0x00, 1},    {"game_state", 0x04, 1},
};
constexpr uint16_t kLevelMapStart = 0xB000, kLevelMapSize = 0x3000, kLevelFloorRow = 0x12;

// Lays the level of kLevelRunStart into the machines (at the main loop, before its first pass).
inline void start_level_run(KitMachine& m) {
    m.fill(kLevelMapStart, kLevelMapSize, 0x60);
    m.fill(kLevelMapStart + kLevelFloorRow * 0x100, 0x100, 0x10);
    for (const LevelRunByte& b : kLevelRunStart) {
        if (b.width == 2)
            m.set16(b.name, b.value);
        else
            m.set8(b.name, (uint8_t)b.value);
    }
}

// level_run_cart as a cartridge that sets its level up itself, for running it whole (the
// benchmark of the level run): the start-up's call of the sound driver start (a stand-in) goes
// to bank 0x3F, which lays the level of kLevelRunStart into memory as start_level_run does, and
// returns through 0x3FD0, which maps bank 0x01 again (interrupts off meanwhile).
inline KitCart level_bench_cart() {
    KitCart cart = level_run_cart();
    cart.header.min_banks = 0x40;
    for (KitStandIn& s : cart.stand_ins)
        if (s.name == "func_2080") s = {"func_2080", "ld a,0x3f\nld (ROM_BANK),a\njp 0x4000", false};
    auto hex = [](unsigned v) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%x", v);
        return std::string(text);
    };
    // Interrupts stay off while bank 0x3F is mapped: the VBlank handler maps the level's bank.
    std::string setup = ".section 3f:4000\nfunc_3f_4000:\n        di\n";
    setup += "        ld hl," + hex(kLevelMapStart) + "\n        ld bc," + hex(kLevelMapSize) + "\n";
    setup += ".map:\n        ld a,0x60\n        ld (hli),a\n        dec bc\n        ld a,b\n        or c\n"
             "        jr nz,.map\n";
    setup += "        ld hl," + hex(kLevelMapStart + kLevelFloorRow * 0x100) + "\n        ld b,0x00\n";
    setup += ".floor:\n        ld a,0x10\n        ld (hli),a\n        dec b\n        jr nz,.floor\n";
    for (const LevelRunByte& b : kLevelRunStart) {
        setup += "        ld a," + hex(b.value & 0xFF) + "\n        ld (" + b.name + "),a\n";
        if (b.width == 2) setup += "        ld a," + hex(b.value >> 8) + "\n        ld (" + b.name + "+1),a\n";
    }
    setup += "        jp func_3fd0\n";
    cart.listings.push_back(setup);
    cart.listings.push_back(".section 00:3fd0\nfunc_3fd0:\n        ld a,0x01\n        ld (ROM_BANK),a\n"
                            "        ei\n        ret\n");
    return cart;
}
