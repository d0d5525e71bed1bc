// The world-map fixtures: a cart and a machine state for tests of the world map's control code
// in ROM bank 0x0F (game states 0x0C, 0x14 and 0x16) and of the bank-0x18 code it reaches.
// tests/README.md shows how a test uses them.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

// The world map's cart. Logged stand-ins for the routines the map control calls in the other
// share of bank 0x0F, in bank 0x18 and in the sound driver, each laid only while no game listing
// lists it (once one does, its own code runs: func_0f_6d4c, func_0f_6ea4, func_0f_6ef0,
// func_0f_61d7, the overview's drawing func_0f_4fc8 and its set-up func_0f_7156 are listed, so a
// test that follows them as calls or scripts the gate names them in `replace`), keeping the
// contracts the callers rely on:
// - the overview and its view: func_0f_6d4c (di, ret: it returns with interrupts off),
//   func_0f_4fc8, func_0f_7156 and the fade-in func_0f_6a9a (ei, ret), the fade-out
//   func_0f_69fb, the node record read func_0f_6ea4 (di, ret, as the far reads 0x3E10-0x3E8F it
//   uses leave it);
// - the node event check func_0f_438c and the map start func_0f_6f2b (the map's own share,
//   laid while not listed);
// - the area screens' per-frame handlers and set-ups, the sequence handlers 0F:5DC3-5DCF, the
//   walk-in and walk-off func_0f_63ba and func_0f_62f7, the record set-up func_0f_62a2, the
//   node-flag update func_0f_6ef0, the sequence step func_0f_74a0, the special and sequence
//   screens' set-ups and helpers (func_0f_74b1, func_0f_75a4, func_0f_7307, func_0f_735a,
//   func_0f_7495): each a logged return;
// - the movement gate func_0f_61d7 and the price check func_0f_738f return A from a scripted
//   byte in work RAM (set_map_gate, set_map_price_result; both 0 at power-on);
// - the sequences of the two special screens, 18:4512 (sub-mode 0x0D) and 18:4028 (0x0E): the
//   code of `sequence_d` / `sequence_e`, then "jp func_3e07", which maps bank 0x0F again and
//   returns to the caller's pushed address as the bank-0x18 code does;
// - what the node event check reaches beyond its own listings: the node events func_0f_45da,
//   the area exits func_0f_466c, the figure drawing func_0f_4901 (ei, ret: it ends with EI), the roaming marker func_0f_49f4,
//   the edge scrolls func_0f_4a31, 4a5d, 4a84, 4aab and the one-pixel scrolls func_0f_4a37,
//   4a63, 4a8a, 4ab1: logged returns; all but the node events are laid even over their
//   listings (`without` leaves them out, so that the listed ones run);
// - the sound driver's frame func_04_4030 (reached through the listed 0x2AAD): a logged return,
//   laid even once a game listing lists it (`without` leaves it out), so
//   m.call_count("func_04_4030") counts the driver updates.
// The node tables of bank 0x0F are cartridge data: `node_levels` at 0F:4218 (node_level_table)
// and `node_flag_indexes` at 0F:650E (node_flag_index_table), one byte per node from node 0,
// laid only when given (a short vector lays only its nodes).
struct WorldMapCart {
    std::vector<uint8_t> node_levels;
    std::vector<uint8_t> node_flag_indexes;
    std::string sequence_d;                   // 18:4512's code before its jump back
    std::string sequence_e;                   // 18:4028's code before its jump back
    std::map<std::string, std::string> code;  // another stand-in code by name (after the log call)
    std::vector<std::string> replace;         // stood in even where a game listing lists them
    std::vector<std::string> without;         // stand-ins to leave out
};
KitCart world_map_cart(const WorldMapCart& options = WorldMapCart{});
// The default world-map cartridge, assembled once per process.
KitProgram& world_map_program();

// Node tables of every node 0x00-0x81 (node_level_table ends at 0F:4299) with one value, for a
// test that changes a few entries.
std::vector<uint8_t> map_node_table(uint8_t value);

// The scripted results of the movement gate 0F:61D7 and of the price check 0F:738F (work RAM).
constexpr uint16_t kMapGateResult = 0xDD80;
constexpr uint16_t kMapPriceResult = 0xDD81;
void set_map_gate(KitMachine& m, uint8_t a);
void set_map_price_result(KitMachine& m, uint8_t a);

// The world map as its frame finds it: bank 0x0F mapped (after_start_up), interrupts off and IE
// 0, the map's work area 0xA600-0xA7FF and the progress block 0xA840-0xA87F zero, then the
// scene's variables set by name.
struct WorldMapScene {
    uint8_t submode = 0;         // map_submode
    uint8_t node = 0;            // map_node
    uint8_t input_lock = 0;      // map_input_lock
    uint8_t action_busy = 0;     // map_action_busy
    uint8_t state_selector = 0;  // map_state_selector
    uint8_t pad_held = 0;
    uint8_t pad_pressed = 0;
    uint8_t game_state = 0x0C;
};
void prepare_world_map(KitMachine& m, const WorldMapScene& scene = WorldMapScene{});

// The node paths of bank 0x18 as cartridge data. node_path_table (18:563A) holds eight bytes per
// node 0x00-0x81: the words of the paths leaving it Right, Left, Up and Down, 0xFFFF where none
// leaves (every word until a test gives one). A MapPath is its step bytes (map_player_state
// values), then 0x00, then the destination node; `add` lays one from 18:7000 on, one behind the
// other, and points the node's word at it; `lay` lays one that no word names yet (`point` names
// it, or sets any word); `fixed` gives the fixed path at 18:5BF6 (map_fixed_path), which nodes
// 0x0C and 0x1E walk. `add_to` puts the table, the paths and the fixed path into the cart.
enum MapDirection { kMapRight = 0, kMapLeft = 1, kMapUp = 2, kMapDown = 3 };
constexpr uint16_t kMapPathTable = 0x563A;
constexpr uint16_t kMapPathArea = 0x7000;
constexpr uint16_t kMapFixedPath = 0x5BF6;
struct MapPaths {
    std::vector<uint16_t> words = std::vector<uint16_t>(0x82 * 4, 0xFFFF);
    std::vector<uint8_t> bytes;       // the paths from kMapPathArea on
    std::vector<uint8_t> fixed_path;  // at kMapFixedPath, when given
    uint16_t add(uint8_t from, MapDirection d, const std::vector<uint8_t>& steps, uint8_t to);
    uint16_t lay(const std::vector<uint8_t>& steps, uint8_t to);
    void point(uint8_t from, MapDirection d, uint16_t address);
    void fixed(const std::vector<uint8_t>& steps, uint8_t to);
    void add_to(KitCart& cart) const;
};

// The flag byte of node flag index i: node_flags + i (0xA848 + i; 0xFE and 0xFF reach 0xA946
// and 0xA947).
void set_node_flag(KitMachine& m, uint8_t index, uint8_t value);
uint8_t node_flag(const KitMachine& m, uint8_t index);

// A stand-in for the sprite writer 18:509B that notes every call in work RAM at `notes` (a page
// of its own: the count, then from notes + 0x10 eight bytes a call: E, B, C, L, H, current_bank,
// map_sprite_base), then clobbers HL, DE and A as the writer may.
std::string sprite_writer_noting(uint16_t notes);
// One call of that stand-in: the sprite id (E), X (B), Y (C), the list (HL), the bank mapped
// and the sprite base.
struct SpriteWriterCall {
    uint8_t e, b, c;
    uint16_t hl;
    uint8_t bank, base;
    bool operator==(const SpriteWriterCall& o) const {
        return e == o.e && b == o.b && c == o.c && hl == o.hl && bank == o.bank && base == o.base;
    }
};
std::ostream& operator<<(std::ostream& os, const SpriteWriterCall& w);
std::vector<SpriteWriterCall> sprite_writer_calls(const KitMachine& m, uint16_t notes);
