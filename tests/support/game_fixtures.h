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
#include "tests/support/object_engine_kit.h"
#include "tests/support/sprite_kit.h"

// The ten bytes the start-up code copies from ROM 0x205B to 0xFFA0: start the OAM DMA from page
// 0xA1, wait 0x28 loops, return.
inline const std::vector<uint8_t> kGameOamDmaRoutine = {0x3E, 0xA1, 0xE0, 0x46, 0x3E, 0x28,
                                                         0x3D, 0x20, 0xFD, 0xC9};

// Puts the OAM-DMA routine where the start-up code leaves it, for the VBlank handler to call.
inline void put_oam_dma_routine(KitMachine& m) { m.poke(0xFFA0, kGameOamDmaRoutine); }

// The world map's VBlank path ready to run: the OAM-DMA routine in HRAM, game state 0x0C, no tile
// window step and no VRAM copy pending.
inline void prepare_map_vblank_path(KitMachine& m) {
    put_oam_dma_routine(m);
    m.set8("game_state", 0x0C);
    m.set8("tile_window_step", 0x00);
    m.set8("vram_copy_busy", 0x00);
}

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

// The level of the level run's benchmark cartridge (bench/make_game_cart.cpp), in the cartridge's
// own formats: the 20-byte level header, the run-length block map stream, the packed object list.
// The level is the one of kLevelRunStart (open space of block 0x60, a floor of block 0x10 in
// block row 0x12, the player at 0x0100, 0x0104), with objects of several kinds along the way.
constexpr uint8_t kBenchLevelBank = 0x09, kBenchBlockDefsBank = 0x08;
constexpr uint16_t kBenchBlockDefs = 0x4000, kBenchLevelStream = 0x4400, kBenchObjectRecords = 0x7600;
constexpr uint16_t kBenchCameraX = 0x0100, kBenchCameraY = 0x0100;
// Objects of the level: position and kind. The kinds name behaviours the kind table 16:4040
// assigns (0x56 16:59A6, 0x57 16:5AAD the wave flyer, 0x5E 16:5CE7, 0x5F 16:5E06 the vertical
// patroller); the synthetic kind table gives every other kind 16:5E06.
struct BenchObject {
    uint16_t x, y;
    uint8_t kind;
};
inline const BenchObject kBenchObjects[] = {
    {0x0130, 0x00C0, 0x5F}, {0x0150, 0x00B0, 0x57}, {0x0170, 0x00C0, 0x56}, {0x0190, 0x00B0, 0x5E},
    {0x01B0, 0x00C0, 0x5F}, {0x01D0, 0x00B0, 0x57}, {0x01F0, 0x00C0, 0x56}, {0x0210, 0x00B0, 0x5E},
    {0x0230, 0x00C0, 0x5F}, {0x0250, 0x00B0, 0x57}, {0x0270, 0x00C0, 0x56}, {0x0290, 0x00B0, 0x5E},
    {0x02B0, 0x00C0, 0x5F}, {0x02D0, 0x00B0, 0x57}, {0x02F0, 0x00C0, 0x56}, {0x0310, 0x00B0, 0x5E},
    {0x0330, 0x00C0, 0x5F}, {0x0350, 0x00B0, 0x57}, {0x0370, 0x00C0, 0x56}, {0x0390, 0x00B0, 0x5E},
};

// One packed record of the level's object list: X high in bits 3-0 of the first byte, X / 8 (low
// byte) in bits 4-0 of the second, Y high in bits 6-5 and Y / 8 (low byte) in bits 4-0 of the
// third; the kind's bits 2-0 in bits 7-5 of the second byte, its bits 5-3 in bits 7-5 of the
// first and its bit 6 in bit 4 of the first; bit 7 of the third byte is the spawn state.
inline std::vector<uint8_t> bench_object_record(const BenchObject& o) {
    uint8_t k = o.kind;
    return {(uint8_t)(((k >> 3) & 7) << 5 | ((k >> 6) & 1) << 4 | (o.x >> 8)),
            (uint8_t)((k & 7) << 5 | ((o.x & 0xFF) >> 3)), (uint8_t)((o.y >> 8) << 5 | ((o.y & 0xFF) >> 3))};
}

// The level's 20-byte header: player Y, X; camera Y, X; the block definitions' address in bank
// 0x08; the level's bank; no music; the three palettes; level_data_index 0 (stream 0, mode 0); the
// time's hundreds.
inline std::vector<uint8_t> bench_level_header(uint8_t level_bank = kBenchLevelBank) {
    auto lo = [](uint16_t v) { return (uint8_t)(v & 0xFF); };
    auto hi = [](uint16_t v) { return (uint8_t)(v >> 8); };
    return {lo(0x0104), hi(0x0104), lo(0x0100), hi(0x0100), lo(kBenchCameraY), hi(kBenchCameraY),
            lo(kBenchCameraX), hi(kBenchCameraX), 0x00, 0x00, 0x00, lo(kBenchBlockDefs), hi(kBenchBlockDefs),
            level_bank, 0x00, 0xE4, 0xD2, 0xE4, 0x00, 0x03};
}

// The level's data but for its header and the home bank's tables: the block definitions (bank
// 0x08), the level bank's tables and block map stream, the object list of level 0 and what its
// objects read (kind tables, sprite and box tables, figures).
inline void add_bench_level_data(KitCart& cart, uint8_t level_bank) {
    // Block definitions (four tile numbers per block), the level bank's two tables of 16 records,
    // the stream table and block map stream 0.
    std::vector<uint8_t> defs(0x200);
    for (size_t k = 0; k < defs.size(); k++) defs[k] = (uint8_t)(k / 4);
    cart.data.push_back({kBenchBlockDefsBank, kBenchBlockDefs, defs});
    cart.data.push_back({level_bank, 0x4000, {0x00, 0x48, 0x00, 0x4B}});
    cart.data.push_back({level_bank, 0x4800, std::vector<uint8_t>(0x30 * 16 * 2, 0x00)});
    cart.data.push_back({level_bank, 0x42F0, {(uint8_t)(kBenchLevelStream & 0xFF), (uint8_t)(kBenchLevelStream >> 8)}});
    std::vector<uint8_t> stream;
    for (int row = 0; row < 0x30; row++) {
        stream.push_back(row == kLevelFloorRow ? 0x90 : 0xE0);  // a run of the block to the row's end
        stream.push_back(0x00);
    }
    cart.data.push_back({level_bank, kBenchLevelStream, stream});
    // The object list of level 0.
    std::vector<uint8_t> records;
    for (const BenchObject& o : kBenchObjects) {
        std::vector<uint8_t> r = bench_object_record(o);
        records.insert(records.end(), r.begin(), r.end());
    }
    records.push_back(0xFF);
    cart.data.push_back({0x03, 0x6037, {(uint8_t)(kBenchObjectRecords & 0xFF), (uint8_t)(kBenchObjectRecords >> 8)}});
    cart.data.push_back({0x03, kBenchObjectRecords, records});
    // The kind tables of bank 0x16 (both sprite sets), the sprite and box tables of bank 0x02, the
    // object renderer's figures (03:40B1).
    std::vector<uint8_t> kinds;
    for (int k = 0; k < 0x68; k++) {
        uint16_t word = k == 0x56 ? 0x59A6 : k == 0x57 ? 0x5AAD : k == 0x5E ? 0x5CE7 : 0x5E06;
        kinds.push_back((uint8_t)(word & 0xFF));
        kinds.push_back((uint8_t)(word >> 8));
    }
    cart.data.push_back({0x16, 0x4040, std::vector<uint8_t>(kinds.begin(), kinds.begin() + 0x60 * 2)});
    cart.data.push_back({0x16, 0x5C07, kinds});
    add_object_sprite_tables(cart);
    KitPointerTable object_figures(0x03, 0x40B1, 0x7000);
    object_figures.tagged(0x00, 0xFF);
    object_figures.add_to(cart);
}

// The level run as a cartridge that runs from power-on without stand-ins over listed code, for
// running it whole (the benchmark of the level run). Power-on, the start-up and the sound driver
// start run the game's code; the title set-up 05:4043, the first handler of the game, is the one
// place the cartridge differs: it goes to bank 0x3F, which puts the level header into
// level_header, chooses level 0, starts the demo input with a script that holds Right (sixteen
// pairs of Right for 255 frames, then the end mark), turns the LCD back on as the title does and
// hands over to the level load (state 0x02). The demo plays without music and without the sound
// tick, as the game's demo does. From there the game's own code loads the level (block definitions, tables, the block map
// from its stream, the picture, the object list), turns the LCD on and plays it (state 0x04),
// with Right held: the objects spawn and run as the camera follows the player. The object pass
// 02:4000 begins with its two instructions as the cartridge holds them (the margin 0x0150).
inline KitCart level_bench_cart() {
    KitCart cart;
    cart.header.min_banks = 0x40;
    cart.stand_ins = {{"func_05_4043", "jp func_3fc0", false}};
    auto hex = [](unsigned v) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%x", v);
        return std::string(text);
    };
    cart.listings.push_back(".section 02:4000\nfunc_02_4000:\n        ld de,0x0150\n        ld a,(camera_x)\n");
    // Interrupts stay off while bank 0x3F is mapped.
    std::string setup = ".section 3f:4000\nfunc_3f_4000:\n        di\n        ld hl,.header\n"
                        "        ld de,level_header\n        ld b,20\n.copy:\n        ld a,(hli)\n        ld (de),a\n"
                        "        inc de\n        dec b\n        jr nz,.copy\n        xor a\n        ld (level_number),a\n"
                        "        ld (demo_script_ptr),a\n        ld hl,demo_script\n        ld b,0x10\n.script:\n"
                        "        ld a,0x10\n        ld (hli),a\n        ld a,0xff\n        ld (hli),a\n        dec b\n"
                        "        jr nz,.script\n        ld (hl),a\n        ld a,0x01\n        ld (demo_flags),a\n"
                        "        ld a,0x02\n        ldh (game_state),a\n        ld a,0xc3\n        ldh (LCDC),a\n"
                        "        jp func_3fd0\n.header:\n        .db ";
    std::vector<uint8_t> header = bench_level_header();
    for (size_t k = 0; k < header.size(); k++) setup += (k ? ", " : "") + hex(header[k]);
    setup += "\n";
    cart.listings.push_back(setup);
    cart.listings.push_back(".section 00:3fc0\nfunc_3fc0:\n        ld a,0x3f\n        ld (ROM_BANK),a\n"
                            "        jp func_3f_4000\n");
    cart.listings.push_back(".section 00:3fd0\nfunc_3fd0:\n        ld a,0x05\n        ld (ROM_BANK),a\n"
                            "        ei\n        ret\n");
    // Walking speed steps of +1: the player walks one pixel a frame. The air motion tables (76 Y
    // steps each, by player_jump_step): a fall of two pixels a frame up to step 0x18, a rise of two
    // beyond.
    cart.data.push_back({0x00, 0x1A02, std::vector<uint8_t>(0x200, 0x01)});
    std::vector<uint8_t> air(76 * 3);
    for (size_t k = 0; k < air.size(); k++) air[k] = k % 76 <= 0x18 ? 0x02 : 0xFE;
    cart.data.push_back({0x00, 0x18B2, air});
    add_bench_level_data(cart, kBenchLevelBank);
    // The player's figures (01:4000) and the spin table 01:5348.
    KitPointerTable figures(0x01, 0x4000, 0x4200);
    figures.tagged(0x00, 0xFF);
    figures.add_to(cart);
    cart.data.push_back({0x01, 0x5348, {0x30, 0x31, 0x32, 0x33}});
    return cart;
}
