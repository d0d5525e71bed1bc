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


// Waits for VBlank, switches the LCD off and fills video memory: tiles 0x8000-0x87FF with a
// pattern from the address, both tile maps with tiles 0-127.
void fill_video(Code& c) {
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
}

// The opening of the programs that show the filled video memory: interrupts off, the stack at
// DFFE, video memory filled.
Code video_program() {
    Code c{0x0150, {}};
    c.emit({0xF3, 0x31, 0xFE, 0xDF});  // DI ; LD SP,DFFE
    fill_video(c);
    return c;
}

// The timer of the timer benches: TMA C0 (an overflow every 64 steps), TAC 05 (on, 16-cycle
// steps).
void start_timer(Code& c) {
    c.emit({0x3E, 0xC0, 0xE0, 0x06});  // TMA: overflow every 64 steps
    c.emit({0x3E, 0x05, 0xE0, 0x07});  // TAC: on, 16-cycle steps
}

Code main_program() {
    Code c = video_program();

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

// Copies B bytes from HL to DE (B = 0 copies 256).
void copy_block(Code& c, uint16_t from, uint16_t to, uint8_t count) {
    c.emit({0x21, (uint8_t)from, (uint8_t)(from >> 8), 0x11, (uint8_t)to, (uint8_t)(to >> 8), 0x06, count});
    uint16_t loop = c.here();
    c.emit({0x2A, 0x12, 0x13, 0x05});  // LD A,(HL+) ; LD (DE),A ; INC DE ; DEC B
    c.jr(0x20, loop);
}

// The start shared by the programs below: video memory filled, BGP set, IE from the argument,
// IF cleared, the LCD on with the given LCDC, interrupts on.
void start_lcd(Code& c, uint8_t ie, uint8_t lcdc) {
    c.emit({0x3E, 0xE4, 0xE0, 0x47, 0xE0, 0x48});  // BGP, OBP0
    c.emit({0x3E, ie, 0xE0, 0xFF});                // IE
    c.emit({0xAF, 0xE0, 0x0F});                    // IF cleared
    c.emit({0x3E, lcdc, 0xE0, 0x40});              // LCD on
    c.emit({0xFB});                                // EI
}

// Code run from work RAM and HRAM: the loop at 0xC100 mixes each work-RAM byte through the
// routine at 0xFF80 and writes it back one place behind the read.
constexpr uint16_t kRamLoopRom = 0x0E00, kRamLoop = 0xC100, kHramRoutineRom = 0x0E80;
const std::vector<uint8_t> kHramMix = {
    0xA9, 0x4F, 0xCB, 0x11, 0x81, 0xE6, 0x7F, 0xFE, 0x40, 0x30, 0x01, 0x3C, 0xC9,
    // XOR C ; LD C,A ; RL C ; ADD A,C ; AND 7F ; CP 40 ; JR NC,+1 ; INC A ; RET
};

Code ram_loop() {
    Code c{kRamLoop, {}};
    uint16_t restart = c.here();
    c.emit({0x21, 0x00, 0xC8, 0x11, 0x00, 0xC8, 0x06, 0x00});  // HL = DE = C800, B = 0 (256 bytes)
    uint16_t loop = c.here();
    c.emit({0x2A, 0xCD, 0x80, 0xFF});  // LD A,(HL+) ; CALL FF80
    c.emit({0x12, 0x13, 0x05});        // LD (DE),A ; INC DE ; DEC B
    c.jr(0x20, loop);
    c.jr(0x18, restart);
    return c;
}

Code ram_program(uint16_t loop_size) {
    Code c = video_program();
    copy_block(c, kRamLoopRom, kRamLoop, (uint8_t)loop_size);
    copy_block(c, kHramRoutineRom, 0xFF80, (uint8_t)kHramMix.size());
    start_lcd(c, 0x01, 0x91);
    c.emit({0xC3, (uint8_t)kRamLoop, (uint8_t)(kRamLoop >> 8)});  // JP C100
    return c;
}

// Tight polling loops: STAT until HBlank and out of it, LY, the divider until it steps; then the
// serial port is written and a transfer started, about once a line.
Code poll_program() {
    Code c = video_program();
    start_timer(c);
    start_lcd(c, 0x05, 0x91);
    uint16_t loop = c.here();
    c.emit({0xF0, 0x41, 0xE6, 0x03});  // LDH A,(STAT) ; AND 3
    c.jr(0x20, loop);                  // until HBlank
    uint16_t leave = c.here();
    c.emit({0xF0, 0x41, 0xE6, 0x03});
    c.jr(0x28, leave);                 // until it ends
    c.emit({0xF0, 0x44, 0x47});        // LDH A,(LY) ; LD B,A
    c.emit({0xF0, 0x04, 0x4F});        // LDH A,(DIV) ; LD C,A
    uint16_t step = c.here();
    c.emit({0xF0, 0x04, 0xB9});        // LDH A,(DIV) ; CP C
    c.jr(0x28, step);                  // until the divider steps
    c.emit({0x80, 0xE0, 0x01});        // ADD A,B ; LDH (SB),A
    c.emit({0x3E, 0x81, 0xE0, 0x02});  // LD A,81 ; LDH (SC),A: start a transfer
    c.jr(0x18, loop);
    return c;
}

// The LCD off for about four frames at a time, on for about one.
Code lcd_off_program() {
    Code c = video_program();
    start_lcd(c, 0x01, 0x91);
    uint16_t restart = c.here();
    c.emit({0xF0, 0x44, 0xFE, 0x90});  // LDH A,(LY) ; CP 144
    c.jr(0x20, restart);
    c.emit({0xAF, 0xE0, 0x40});        // LCD off in VBlank
    c.emit({0x11, 0x00, 0x15, 0x21, 0x00, 0xC0});  // DE = 0x1500 rounds of 13 cycles, HL = C000
    uint16_t loop = c.here();
    // LD A,(HL) ; XOR E ; LD (HL),A ; INC L ; DEC DE ; LD A,D ; OR E
    c.emit({0x7E, 0xAB, 0x77, 0x2C, 0x1B, 0x7A, 0xB3});
    c.jr(0x20, loop);
    c.emit({0x3E, 0x91, 0xE0, 0x40});  // LCD on again
    c.jr(0x18, restart);
    return c;
}

// The window and 8x16 objects, ten on every line: three object tables in work RAM (0xC000,
// 0xC100, 0xC200) cover lines 0-63, 64-127 and 128-143; the VBlank interrupt copies the first
// by OAM DMA, STAT interrupts at LYC 62 and 126 the others.
constexpr uint16_t kObjectTablesRom = 0x1000, kDmaRoutineRom = 0x0E80;
const std::vector<uint8_t> kDmaRoutine = {
    0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9,  // LDH (DMA),A ; LD A,40 ; DEC A ; JR NZ,-3 ; RET
};

std::vector<uint8_t> object_tables() {
    std::vector<uint8_t> tables;
    for (int table = 0; table < 3; ++table) {
        for (int j = 0; j < 40; ++j) {
            int group = j / 10, index = j % 10;
            tables.push_back((uint8_t)(16 + 64 * table + 16 * group));
            tables.push_back((uint8_t)(8 + 16 * index + 4 * group));
            tables.push_back((uint8_t)((2 * j) & 0x7E));
            tables.push_back((uint8_t)(((j & 1) << 4) | ((j & 2) << 4)));  // palette, X flip
        }
    }
    return tables;
}

Code objects_program() {
    Code c = video_program();
    copy_block(c, kObjectTablesRom, 0xC000, 160);
    c.emit({0x11, 0x00, 0xC1, 0x06, 0xA0});  // HL goes on: the second table
    uint16_t second = c.here();
    c.emit({0x2A, 0x12, 0x13, 0x05});
    c.jr(0x20, second);
    c.emit({0x11, 0x00, 0xC2, 0x06, 0xA0});
    uint16_t third = c.here();
    c.emit({0x2A, 0x12, 0x13, 0x05});
    c.jr(0x20, third);
    copy_block(c, kDmaRoutineRom, 0xFF80, (uint8_t)kDmaRoutine.size());
    c.emit({0x3E, 0xC0, 0xCD, 0x80, 0xFF});  // the first table in OAM
    c.emit({0x3E, 0xD2, 0xE0, 0x49});        // OBP1
    c.emit({0x3E, 0x28, 0xE0, 0x4A});        // WY = 40
    c.emit({0x3E, 0x2F, 0xE0, 0x4B});        // WX = 47
    c.emit({0x3E, 0x3E, 0xE0, 0x45});        // LYC = 62
    c.emit({0x3E, 0x40, 0xE0, 0x41});        // STAT: LYC interrupt
    // LCD on: window map 9C00, window, 8x16 objects, objects, background
    start_lcd(c, 0x03, 0xF7);
    uint16_t restart = c.here();
    c.emit({0x21, 0x00, 0xD0});
    uint16_t loop = c.here();
    // LD A,(HL) ; ADD A,B ; LD B,A ; XOR C ; LD C,A ; LD (HL+),A ; RL C ; LD A,H ; CP D8
    c.emit({0x7E, 0x80, 0x47, 0xA9, 0x4F, 0x22, 0xCB, 0x11, 0x7C, 0xFE, 0xD8});
    c.jr(0x20, loop);
    c.jr(0x18, restart);
    return c;
}

// STAT at LYC 62: the second table, LYC 126 next; at LYC 126: the third.
const std::vector<uint8_t> kObjectsStat = {
    0xF5, 0xF0, 0x45, 0xFE, 0x3E, 0x20, 0x0B,                    // PUSH AF ; LDH A,(LYC) ; CP 62 ; JR NZ,+11
    0x3E, 0xC1, 0xCD, 0x80, 0xFF, 0x3E, 0x7E, 0xE0, 0x45, 0xF1, 0xD9,  // table C1 ; LYC = 126 ; POP AF ; RETI
    0x3E, 0xC2, 0xCD, 0x80, 0xFF, 0xF1, 0xD9,                    // table C2 ; POP AF ; RETI
};
// VBlank: the first table, LYC 62, the background scrolled one line.
const std::vector<uint8_t> kObjectsVblank = {
    0xF5, 0x3E, 0xC0, 0xCD, 0x80, 0xFF, 0x3E, 0x3E, 0xE0, 0x45,
    0xF0, 0x43, 0x3C, 0xE0, 0x43, 0xF1, 0xD9,
};

// The main loop halts until the next interrupt: the timer's about 68 a frame or VBlank.
Code halt_program() {
    Code c = video_program();
    start_timer(c);
    start_lcd(c, 0x05, 0x91);
    uint16_t loop = c.here();
    c.emit({0x76, 0x00, 0x21, 0x00, 0xC9, 0x34});  // HALT ; NOP ; LD HL,C900 ; INC (HL)
    c.jr(0x18, loop);
    return c;
}

// The colour program in double speed: text on the background (letter tiles, a blank tile for
// the space, colour palette 0), the main loop in work RAM calling two small work-RAM routines for
// every byte it writes, and the STAT interrupt at every HBlank sending LY out of the serial port
// on the fast clock.
constexpr uint16_t kDoubleLoopRom = 0x0E00, kDoubleRoutinesRom = 0x0E40, kDoubleRoutines = 0xC200;
constexpr uint16_t kTextRom = 0x1000, kPaletteRom = 0x1040;
const char kText[] = "QUENMARSH IN DOUBLE SPEED: WORK RAM CODE, TEXT, SERIAL BY LINE. ";
const std::vector<uint8_t> kPalette = {0xFF, 0x7F, 0x94, 0x52, 0x4A, 0x29, 0x00, 0x00};
// At 0xC200: LD A,(HL) ; INC A ; XOR C ; RET. At 0xC210: LD C,A ; RLC C ; ADD A,C ; RET.
const std::vector<uint8_t> kDoubleRoutineBytes = {
    0x7E, 0x3C, 0xA9, 0xC9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x4F, 0xCB, 0x01, 0x81, 0xC9,
};
// STAT (HBlank): LY out of the serial port, a fast-clock transfer started.
const std::vector<uint8_t> kSerialLine = {0xF5, 0xF0, 0x44, 0xE0, 0x01, 0x3E, 0x83, 0xE0, 0x02, 0xF1, 0xD9};

Code double_loop() {
    Code c{kRamLoop, {}};
    uint16_t restart = c.here();
    c.emit({0x21, 0x00, 0xC8, 0x06, 0x00});  // HL = C800, B = 0 (256 bytes)
    uint16_t loop = c.here();
    c.emit({0xCD, 0x00, 0xC2, 0x22});        // CALL C200 ; LD (HL+),A
    c.emit({0xCD, 0x10, 0xC2, 0x05});        // CALL C210 ; DEC B
    c.jr(0x20, loop);
    c.jr(0x18, restart);
    return c;
}

Code double_program(uint16_t loop_size, bool double_speed) {
    Code c{0x0150, {}};
    c.emit({0xF3, 0x31, 0xFE, 0xDF});                                  // DI ; LD SP,DFFE
    if (double_speed) c.emit({0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00});  // KEY1 armed ; STOP: double speed
    fill_video(c);
    c.emit({0x21, 0x00, 0x82, 0xAF, 0x06, 0x10});  // tile 0x20 blank: the space
    uint16_t blank = c.here();
    c.emit({0x22, 0x05});                          // LD (HL+),A ; DEC B
    c.jr(0x20, blank);
    c.emit({0x21, 0x00, 0x98, 0x11, (uint8_t)kTextRom, (uint8_t)(kTextRom >> 8)});  // the text over map 9800
    uint16_t text = c.here();
    // LD A,(DE) ; LD (HL+),A ; LD A,E ; INC A ; AND 3F ; LD E,A ; LD A,H ; CP 9C
    c.emit({0x1A, 0x22, 0x7B, 0x3C, 0xE6, 0x3F, 0x5F, 0x7C, 0xFE, 0x9C});
    c.jr(0x20, text);
    c.emit({0x3E, 0x80, 0xE0, 0x68});              // BCPS: palette 0, counting on
    c.emit({0x21, (uint8_t)kPaletteRom, (uint8_t)(kPaletteRom >> 8), 0x06, 0x08});
    uint16_t palette = c.here();
    c.emit({0x2A, 0xE0, 0x69, 0x05});              // LD A,(HL+) ; LDH (BCPD),A ; DEC B
    c.jr(0x20, palette);
    copy_block(c, kDoubleLoopRom, kRamLoop, (uint8_t)loop_size);
    copy_block(c, kDoubleRoutinesRom, kDoubleRoutines, (uint8_t)kDoubleRoutineBytes.size());
    c.emit({0x3E, 0x08, 0xE0, 0x41});              // STAT: HBlank interrupt
    start_lcd(c, 0x03, 0x91);
    c.emit({0xC3, (uint8_t)kRamLoop, (uint8_t)(kRamLoop >> 8)});  // JP C100
    return c;
}

const std::vector<uint8_t> kScrollVblank = {0xF5, 0xF0, 0x43, 0x3C, 0xE0, 0x43, 0xF1, 0xD9};
const std::vector<uint8_t> kCountTimer = {0xE5, 0x21, 0x00, 0xC8, 0x34, 0xE1, 0xD9};

TestCart bench_cart(const char* title, const Code& program) {
    TestCart cart;
    cart.title = title;
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, program.origin, program.bytes});
    return cart;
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

std::vector<uint8_t> ram_bench_cart() {
    Code loop = ram_loop();
    TestCart cart = bench_cart("RAMBENCH", ram_program((uint16_t)loop.bytes.size()));
    cart.blocks.push_back({0, 0x0040, kScrollVblank});
    cart.blocks.push_back({0, kRamLoopRom, loop.bytes});
    cart.blocks.push_back({0, kHramRoutineRom, kHramMix});
    return build_test_cart(cart);
}

std::vector<uint8_t> poll_bench_cart() {
    TestCart cart = bench_cart("POLLBENCH", poll_program());
    cart.blocks.push_back({0, 0x0040, kScrollVblank});
    cart.blocks.push_back({0, 0x0050, kCountTimer});
    return build_test_cart(cart);
}

std::vector<uint8_t> lcd_off_bench_cart() {
    TestCart cart = bench_cart("LCDOFFBENCH", lcd_off_program());
    cart.blocks.push_back({0, 0x0040, kScrollVblank});
    return build_test_cart(cart);
}

std::vector<uint8_t> objects_bench_cart() {
    TestCart cart = bench_cart("OBJECTBENCH", objects_program());
    cart.blocks.push_back({0, 0x0040, {0xC3, 0x40, 0x02}});  // JP 0240
    cart.blocks.push_back({0, 0x0048, {0xC3, 0x00, 0x02}});  // JP 0200
    cart.blocks.push_back({0, 0x0200, kObjectsStat});
    cart.blocks.push_back({0, 0x0240, kObjectsVblank});
    cart.blocks.push_back({0, kDmaRoutineRom, kDmaRoutine});
    cart.blocks.push_back({0, kObjectTablesRom, object_tables()});
    return build_test_cart(cart);
}

std::vector<uint8_t> halt_bench_cart() {
    TestCart cart = bench_cart("HALTBENCH", halt_program());
    cart.blocks.push_back({0, 0x0040, kScrollVblank});
    cart.blocks.push_back({0, 0x0050, kCountTimer});
    return build_test_cart(cart);
}

namespace {

std::vector<uint8_t> colour_bench_cart(bool double_speed) {
    Code loop = double_loop();
    TestCart cart = bench_cart(double_speed ? "DOUBLEBENCH" : "COLOURBENCH",
                               double_program((uint16_t)loop.bytes.size(), double_speed));
    cart.color_flag = 0xC0;
    cart.blocks.push_back({0, 0x0040, kScrollVblank});
    cart.blocks.push_back({0, 0x0048, kSerialLine});
    cart.blocks.push_back({0, kDoubleLoopRom, loop.bytes});
    cart.blocks.push_back({0, kDoubleRoutinesRom, kDoubleRoutineBytes});
    cart.blocks.push_back({0, kTextRom, std::vector<uint8_t>(kText, kText + 64)});
    cart.blocks.push_back({0, kPaletteRom, kPalette});
    return build_test_cart(cart);
}

}  // namespace

std::vector<uint8_t> double_speed_bench_cart() { return colour_bench_cart(true); }

std::vector<uint8_t> single_speed_colour_bench_cart() { return colour_bench_cart(false); }
