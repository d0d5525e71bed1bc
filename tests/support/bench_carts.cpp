// The two benchmark cartridges (see bench/README.md), built with the test-cartridge builder so
// that the benchmarks and the tests that compare execution paths run the same programs.
#include "tests/support/bench_carts.h"

#include <cstdint>
#include <vector>

#include "tests/support/test_cart.h"

namespace {


struct Code {
    uint16_t origin;
    std::vector<uint8_t> bytes;
    uint16_t here() const { return static_cast<uint16_t>(origin + bytes.size()); }
    void emit(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    // A relative jump (opcode 0x18, or 0x20/0x28/0x30/0x38 with a condition) back to target.
    void jr(uint8_t opcode, uint16_t target) {
        int displacement = static_cast<int>(target) - static_cast<int>(here() + 2);
        emit({opcode, static_cast<uint8_t>(static_cast<int8_t>(displacement))});
    }
};


Code main_program() {
    Code c{0x0150, {}};
    c.emit({0xF3});              // DI
    c.emit({0x31, 0xFE, 0xDF});  // LD SP,DFFE
    uint16_t wait_vblank = c.here();
    c.emit({0xF0, 0x44, 0xFE, 0x90});  // LDH A,(LY) ; CP 144
    c.jr(0x20, wait_vblank);
    c.emit({0xAF, 0xE0, 0x40});  // LCD off while video memory is filled

    c.emit({0x21, 0x00, 0x80});  // tiles 0x8000-0x87FF: a pattern from the address
    uint16_t fill_tiles = c.here();
    c.emit({0x7D, 0xAC, 0x22, 0x7C, 0xFE, 0x88});  // LD A,L ; XOR H ; LD (HL+),A ; LD A,H ; CP 88
    c.jr(0x20, fill_tiles);

    c.emit({0x21, 0x00, 0x98});  // both tile maps 0x9800-0x9FFF: tiles 0-127
    uint16_t fill_maps = c.here();
    c.emit({0x7D, 0xE6, 0x7F, 0x22, 0x7C, 0xFE, 0xA0});  // LD A,L ; AND 7F ; LD (HL+),A ; LD A,H ; CP A0
    c.jr(0x20, fill_maps);

    c.emit({0x21, 0x00, 0xFE, 0x06, 0x00});  // 40 objects; B = 4 * index
    uint16_t fill_oam = c.here();
    c.emit({0x78, 0xE6, 0x3F, 0xC6, 0x10, 0x22});  // Y = 16 + (B & 3F): about five objects a line
    c.emit({0x78, 0xC6, 0x08, 0x22});              // X = 8 + B
    c.emit({0x78, 0x22});                          // tile = B
    c.emit({0xE6, 0x10, 0x22});                    // palette from bit 4
    c.emit({0x04, 0x04, 0x04, 0x04, 0x7D, 0xFE, 0xA0});
    c.jr(0x20, fill_oam);

    c.emit({0x3E, 0xE4, 0xE0, 0x47, 0xE0, 0x48});  // BGP, OBP0
    c.emit({0x3E, 0xD2, 0xE0, 0x49});              // OBP1
    c.emit({0x3E, 0x48, 0xE0, 0x4A});              // WY = 72
    c.emit({0x3E, 0x57, 0xE0, 0x4B});              // WX = 87
    c.emit({0x3E, 0xC0, 0xE0, 0x06});              // TMA: overflow every 64 steps
    c.emit({0x3E, 0x05, 0xE0, 0x07});              // TAC: on, 16-cycle steps
    c.emit({0x3E, 0x05, 0xE0, 0xFF});              // IE: VBlank and timer
    c.emit({0xAF, 0xE0, 0x0F});                    // IF cleared
    c.emit({0x3E, 0xF3, 0xE0, 0x40});              // LCD on: window map 9C00, window, objects, background
    c.emit({0xFB});                                // EI

    uint16_t restart = c.here();
    c.emit({0x21, 0x00, 0xC0});  // LD HL,C000
    uint16_t loop = c.here();
    // LD A,(HL) ; ADD A,B ; LD B,A ; XOR C ; LD C,A ; LD (HL+),A ; RL C ; LD A,H ; CP D0
    c.emit({0x7E, 0x80, 0x47, 0xA9, 0x4F, 0x22, 0xCB, 0x11, 0x7C, 0xFE, 0xD0});
    c.jr(0x20, loop);
    c.jr(0x18, restart);
    return c;
}

// The CPU-heavy program: a sum over a ROM table, a call per byte, work-RAM stores.
Code cpu_program() {
    Code c{0x0150, {}};
    c.emit({0xF3});              // DI
    c.emit({0x31, 0xFE, 0xDF});  // LD SP,DFFE
    c.emit({0x3E, 0xE4, 0xE0, 0x47});  // BGP
    c.emit({0x3E, 0x01, 0xE0, 0xFF});  // IE: VBlank
    c.emit({0xAF, 0xE0, 0x0F});        // IF cleared
    c.emit({0x3E, 0x91, 0xE0, 0x40});  // LCD on: background from tiles 0x8000
    c.emit({0xFB});                    // EI

    uint16_t restart = c.here();
    c.emit({0x21, 0x00, 0x10, 0x11, 0x00, 0xC0, 0x06, 0x00});  // HL = table, DE = C000, B = 0 (256 bytes)
    uint16_t loop = c.here();
    c.emit({0x2A, 0xCD, 0x00, 0x0E});  // LD A,(HL+) ; CALL 0E00
    c.emit({0x12, 0x13, 0x05});        // LD (DE),A ; INC DE ; DEC B
    c.jr(0x20, loop);
    c.jr(0x18, restart);
    return c;
}

// The subroutine at 0x0E00: mixes the byte into C and returns it in A.
const std::vector<uint8_t> kCpuSubroutine = {
    0xA9, 0x4F, 0xCB, 0x11, 0x81, 0xE6, 0x7F, 0xFE, 0x40, 0x30, 0x01, 0x3C, 0xC9,
    // XOR C ; LD C,A ; RL C ; ADD A,C ; AND 7F ; CP 40 ; JR NC,+1 ; INC A ; RET
};

}  // namespace

std::vector<uint8_t> frame_bench_cart() {
    TestCart cart;
    cart.title = "FRAMEBENCH";
    // VBlank: scroll the background one pixel.
    cart.blocks.push_back({0, 0x0040, {0xF5, 0xF0, 0x43, 0x3C, 0xE0, 0x43, 0xF1, 0xD9}});
    // Timer: count overflows in work RAM.
    cart.blocks.push_back({0, 0x0050, {0xE5, 0x21, 0x00, 0xC8, 0x34, 0xE1, 0xD9}});
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    Code program = main_program();
    cart.blocks.push_back({0, program.origin, program.bytes});
    return build_test_cart(cart);
}

std::vector<uint8_t> cpu_bench_cart() {
    TestCart cart;
    cart.title = "CPUBENCH";
    cart.blocks.push_back({0, 0x0040, {0xF5, 0xF0, 0x43, 0x3C, 0xE0, 0x43, 0xF1, 0xD9}});
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    Code program = cpu_program();
    cart.blocks.push_back({0, program.origin, program.bytes});
    cart.blocks.push_back({0, 0x0E00, kCpuSubroutine});
    std::vector<uint8_t> table(256);
    for (size_t i = 0; i < table.size(); ++i) table[i] = (uint8_t)(i * 37 + 11);
    cart.blocks.push_back({0, 0x1000, table});
    return build_test_cart(cart);
}
