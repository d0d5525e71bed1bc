// The guest memory bus.
#include "runtime/bus.h"

// Answers guest memory accesses with fixed values: byte reads give 0xFF, writes change nothing,
// and bank and offset queries return 0 or false. The 16-bit accesses are built from two byte
// accesses, and the push and pop wrappers hand fixed cycle counts to the timed stack functions.
uint8_t ot_read8(OTContext* ctx, uint16_t address) { return otrt_read8_impl(ctx, address, true); }
void ot_write8(OTContext* ctx, uint16_t address, uint8_t value) { otrt_write8_impl(ctx, address, value, true); }
uint8_t otrt_read8_impl(OTContext* ctx, uint16_t address, bool oam_check) { return 0xFF; }
void otrt_write8_impl(OTContext* ctx, uint16_t address, uint8_t value, bool oam_check) {}
uint16_t ot_read16(OTContext* ctx, uint16_t address) {
    uint8_t lo = ot_read8(ctx, address);
    // The cast wraps the address, so the high byte of a read at 0xFFFF comes from 0x0000.
    uint8_t hi = ot_read8(ctx, (uint16_t)(address + 1));
    return (uint16_t)(lo | (hi << 8));
}
void ot_write16(OTContext* ctx, uint16_t address, uint16_t value) {
    // Low byte first: 0x1234 sends 0x34 to the address and 0x12 to the next one.
    ot_write8(ctx, address, (uint8_t)value);
    ot_write8(ctx, (uint16_t)(address + 1), (uint8_t)(value >> 8));
}
uint16_t ot_resolve_rom_bank(const OTContext* ctx, uint16_t address) { return 0; }
// The offset is left unwritten, so a caller must test the result before using it.
bool ot_resolve_rom_offset(const OTContext* ctx, uint16_t address, uint64_t* offset) { return false; }
uint8_t ot_direct_read_dma_source(const OTContext* ctx, uint16_t address) { return 0xFF; }
bool ot_oam_dma_blocks_cpu_addr(const OTContext* ctx, uint16_t address) { return false; }
bool ot_ppu_blocks_cpu_oam_write(const OTContext* ctx) { return false; }
void otrt_timed_stack_write16(OTContext* ctx, uint16_t value, uint32_t cycles, bool load_pc, uint16_t new_pc) {}
uint16_t otrt_timed_stack_read16(OTContext* ctx, uint32_t cycles, bool load_pc) { return 0; }
void otrt_timed_push16(OTContext* ctx, uint16_t value) { otrt_timed_stack_write16(ctx, value, 8, false, 0); }
uint16_t otrt_timed_pop16(OTContext* ctx) { return otrt_timed_stack_read16(ctx, 4, false); }
