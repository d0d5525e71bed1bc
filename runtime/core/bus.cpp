// The guest memory bus: address decoding, bank controllers, access rules and timed stack operations.
#include "runtime/core/bus.h"

#include "runtime/core/dma.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/timer.h"
#include "runtime/core/trace.h"
#include "runtime/sound/audio.h"
#include "runtime/state/data_mod.h"
#include "runtime/video/ppu.h"

namespace {

// Decodes CPU reads and writes of the 16-bit guest address space and routes them to ROM, video
// RAM, cartridge RAM, work RAM, OAM, I/O registers or high RAM. The two entry points wrap the
// decoders with an optional watch callback. The decoders first ask whether OAM DMA holds the bus,
// and sync the video unit before touching memory it shares. Writes below 0x8000 set bank registers
// in the context, from which the ROM bank is resolved and the direct page pointers are rebuilt.
// The stack operations spread their byte accesses over ticks so that each lands in its own cycle.
enum MbcFamily { MBC_NONE, MBC_1, MBC_2, MBC_3, MBC_5, MBC_PLAIN };

// Groups cartridge type bytes by register layout. Types in the gaps, such as 0x04 or 0x14, become
// MBC_NONE, which still gets a simple ROM bank register.
inline MbcFamily mbc_family(uint8_t type) {
    if (type >= 0x01 && type <= 0x03) return MBC_1;
    if (type == 0x05 || type == 0x06) return MBC_2;
    if (type >= 0x0F && type <= 0x13) return MBC_3;
    if (type >= 0x19 && type <= 0x1E) return MBC_5;
    if (type == 0x00 || type == 0x08 || type == 0x09) return MBC_PLAIN;
    return MBC_NONE;
}

// Which physical bus an address (or a DMA source page) sits on.
enum BusKind { BUS_EXTERNAL, BUS_VIDEO, BUS_WORK };

// Cartridge ROM and cartridge RAM share the external bus. Everything from 0xC000 up counts as work
// RAM, so a caller that treats OAM, I/O or high RAM differently has to test for them itself.
inline BusKind bus_kind(uint16_t address) {
    if (address >= 0xC000) return BUS_WORK;
    if (address >= 0x8000 && address < 0xA000) return BUS_VIDEO;
    return BUS_EXTERNAL;
}

// For a power of two the mask equals the remainder and saves a division: with 8 banks, bank 10
// maps to 10 & 7 = 2; with 6 banks the remainder gives 4. Callers rule out n = 0 beforehand.
inline uint64_t bank_modulo(uint64_t bank, uint64_t n) {
    return (n & (n - 1)) == 0 ? (bank & (n - 1)) : bank % n;
}

// A transfer that is only pending counts once its start delay is below 5; with a longer delay the
// bus is still free.
inline bool dma_may_block(const OTContext* ctx) {
    return ctx->dma.active || (ctx->dma.pending && ctx->dma.start_delay < 5);
}

inline uint8_t rom_read(const OTContext* ctx, uint16_t address) {
    // Only the first family can map another bank than 0 at 0x0000-0x3FFF.
    uint64_t offset = address;
    // Bank 5 and address 0x4123 give 5 * 0x4000 + 0x0123 = 0x14123.
    if (address >= 0x4000 || mbc_family(ctx->mbc_type) == MBC_1)
        offset = (uint64_t)ot_resolve_rom_bank(ctx, address) * 0x4000 + (address & 0x3FFF);
    if (!ctx->rom || offset >= ctx->rom_size) return 0xFF;
    // Without a data modification loaded every byte is the image's own; no call for it.
    if (!ctx->data_mod) return ctx->rom[offset];
    return otrt_data_mod_read_rom(ctx, offset, false);
}

// Only the low bank bit counts, which keeps the index within 0x0000-0x3FFF: bank 1 and address
// 0x8010 give 0x2010.
inline uint32_t vram_index(const OTContext* ctx, uint16_t address) {
    return (uint32_t)(ctx->vram_bank & 1) * 0x2000 + (address - 0x8000);
}

// The result is not wrapped to the RAM size, so each caller must compare it with eram_size before
// using it. Bank 2 and address 0xA010 give 0x4010.
inline uint64_t eram_index(const OTContext* ctx, uint16_t address) {
    return (uint64_t)ctx->ram_bank * 0x2000 + (address - 0xA000);
}

// Mode 3 in either of the unit's two mode fields closes video RAM. Without a video unit the STAT
// mode bits decide.
inline bool video_blocks_vram(const OTContext* ctx) {
    if (ctx->ppu) return ctx->ppu->mode == 3 || ctx->ppu->visible_mode == 3;
    return (ctx->io[0x41] & 3) == 3;
}

// Not the same rule as for video RAM: mode 2 in either field blocks, but mode 3 blocks only
// through visible_mode. In the fallback, bit 1 of STAT is set in both modes 2 and 3.
inline bool video_blocks_oam_read(const OTContext* ctx) {
    if (ctx->ppu) return ctx->ppu->mode == 2 || ctx->ppu->visible_mode == 2 || ctx->ppu->visible_mode == 3;
    return (ctx->io[0x41] & 2) != 0;
}

// Reads return the latched copy, not the running clock, so the fields belong to one moment even if
// the clock advances between reads.
uint8_t read_latched_clock(const OTContext* ctx) {
    switch (ctx->rtc_reg) {
        case 0x08: return ctx->rtc.latched_s;
        case 0x09: return ctx->rtc.latched_m;
        case 0x0A: return ctx->rtc.latched_h;
        case 0x0B: return ctx->rtc.latched_dl;
        case 0x0C: return ctx->rtc.latched_dh;
        default: return 0xFF;
    }
}

uint8_t read_cartridge_ram(OTContext* ctx, uint16_t address) {
    if (!ctx->ram_enabled) return 0xFF;
    // The clock is tested before the RAM pointer, so a cartridge with a clock but no RAM can still
    // read it.
    if (ctx->rtc_mode) return read_latched_clock(ctx);
    if (!ctx->eram) return 0xFF;
    if (mbc_family(ctx->mbc_type) == MBC_2) {
        // The 512 cells repeat through the whole window: 0xA200 reaches the same cell as 0xA000.
        uint32_t index = address & 0x1FF;
        // The built-in RAM stores four bits; the upper half of the data bus floats high.
        return index < ctx->eram_size ? (uint8_t)(ctx->eram[index] | 0xF0) : 0xFF;
    }
    uint64_t index = eram_index(ctx, address);
    return index < ctx->eram_size ? ctx->eram[index] : 0xFF;
}

void write_cartridge_ram(OTContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx->ram_enabled) return;
    if (ctx->rtc_mode) {
        switch (ctx->rtc_reg) {
            // Time values are reduced into range, so 75 is stored as 15. Writes go to the running
            // clock while reads use the latched copy, so a new value reads back only after the
            // next latch.
            case 0x08: ctx->rtc.s = value % 60; break;
            case 0x09: ctx->rtc.m = value % 60; break;
            case 0x0A: ctx->rtc.h = value % 24; break;
            case 0x0B: ctx->rtc.dl = value; break;
            case 0x0C:
                ctx->rtc.dh = value;
                ctx->rtc.active = (value & 0x40) == 0;  // bit 6 halts the clock
                // Of the clock registers only this one can halt or restart the clock, so only this
                // one asks for a recheck.
                otrt_tick_recheck(ctx);
                break;
            default: break;
        }
        return;
    }
    if (!ctx->eram) return;
    if (mbc_family(ctx->mbc_type) == MBC_2) {
        uint32_t index = address & 0x1FF;
        if (index < ctx->eram_size) ctx->eram[index] = value & 0x0F;
        return;
    }
    uint64_t index = eram_index(ctx, address);
    if (index < ctx->eram_size) ctx->eram[index] = value;
}

// The ROM itself is never changed here; the address picks a register and the value sets it.
// Branches that alter the switchable bank also update ctx->rom_bank, and the caller must refresh
// the ROM page map afterwards.
void write_bank_controller(OTContext* ctx, uint16_t address, uint8_t value) {
    switch (mbc_family(ctx->mbc_type)) {
        case MBC_1:
            if (address < 0x2000) {
                ctx->ram_enabled = (value & 0x0F) == 0x0A;
            } else if (address < 0x4000) {
                ctx->rom_bank_lower = value & 0x1F;
            } else if (address < 0x6000) {
                ctx->rom_bank_upper = value & 3;
                // The two upper bits double as the RAM bank, but only in mode 1; in mode 0 the RAM
                // stays on bank 0.
                if (ctx->mbc_mode == 1) ctx->ram_bank = value & 3;
            } else {
                ctx->mbc_mode = value & 1;
                // Entering mode 1 picks up upper bits written earlier, so the game may write the
                // mode and the upper bits in either order.
                ctx->ram_bank = ctx->mbc_mode == 1 ? ctx->rom_bank_upper : 0;
            }
            ctx->rom_bank = ot_resolve_rom_bank(ctx, 0x4000);
            break;
        case MBC_2:
            if (address >= 0x4000) break;
            // Address bit 8 tells the ROM bank register from the RAM enable.
            if (address & 0x100) {
                ctx->rom_bank_lower = value & 0x0F;
                ctx->rom_bank = ot_resolve_rom_bank(ctx, 0x4000);
            } else {
                ctx->ram_enabled = (value & 0x0F) == 0x0A;
            }
            break;
        case MBC_3:
            if (address < 0x2000) {
                ctx->ram_enabled = (value & 0x0F) == 0x0A;
            } else if (address < 0x4000) {
                ctx->rom_bank_lower = value & 0x7F;
                ctx->rom_bank = ot_resolve_rom_bank(ctx, 0x4000);
            } else if (address < 0x6000) {
                // Values outside both ranges leave the earlier selection in force. Choosing a RAM
                // bank also leaves clock mode, so the window shows RAM again.
                if (value <= 3) {
                    ctx->rtc_mode = 0;
                    ctx->ram_bank = value;
                } else if (value >= 0x08 && value <= 0x0C) {
                    ctx->rtc_mode = 1;
                    ctx->rtc_reg = value;
                }
            } else {
                // The latch copies the live clock on a 0 then 1 sequence.
                if (ctx->rtc.latch_state == 0 && value == 0) {
                    ctx->rtc.latch_state = 1;
                } else {
                    // Any write while armed uses the arming up: 0, 1 copies the clock, whereas 0,
                    // 2, 1 does not.
                    bool armed = ctx->rtc.latch_state == 1;
                    ctx->rtc.latch_state = 0;
                    if (armed && value == 1) {
                        ctx->rtc.latched_s = ctx->rtc.s;
                        ctx->rtc.latched_m = ctx->rtc.m;
                        ctx->rtc.latched_h = ctx->rtc.h;
                        ctx->rtc.latched_dl = ctx->rtc.dl;
                        ctx->rtc.latched_dh = ctx->rtc.dh;
                    }
                }
            }
            break;
        case MBC_5:
            if (address < 0x2000) {
                ctx->ram_enabled = (value & 0x0F) == 0x0A;
            } else if (address < 0x3000) {
                ctx->rom_bank_lower = value;
                ctx->rom_bank = ot_resolve_rom_bank(ctx, 0x4000);
            } else if (address < 0x4000) {
                ctx->rom_bank_upper = value & 1;
                ctx->rom_bank = ot_resolve_rom_bank(ctx, 0x4000);
            } else if (address < 0x6000) {
                ctx->ram_bank = value & 0x0F;
            }
            break;
        case MBC_PLAIN:
        case MBC_NONE:
            if (address >= 0x2000 && address < 0x4000) {
                ctx->rom_bank_lower = value & 0x1F;
                // Register values 0 and 1 both give bank 1. The value is not yet reduced to the
                // image size; ot_resolve_rom_bank does that for MBC_NONE and ignores the register
                // for MBC_PLAIN.
                ctx->rom_bank = ctx->rom_bank_lower <= 1 ? 1 : ctx->rom_bank_lower;
            }
            break;
    }
}

uint8_t read_io(OTContext* ctx, uint16_t address) {
    uint8_t* io = ctx->io;
    uint8_t reg = (uint8_t)address;
    uint8_t stored = io[reg];
    bool model_mk2 = ctx->config.model == 1;
    // Two separate conditions: some registers need only the mk2 model, others need it in native
    // mode as well. A register that is absent reads 0xFF.
    bool native = ot_is_mk2_native(ctx);
    if (reg >= 0x10 && reg <= 0x3F) {
        // The sound unit may lag behind the CPU, so it is brought up to date before its registers
        // are read.
        otrt_audio_sync(ctx);
        return ot_audio_read(ctx, address);
    }
    if ((reg >= 0x40 && reg <= 0x4B) || (reg >= 0x68 && reg <= 0x6B)) {
        ot_sync(ctx);
        return ctx->ppu ? ppu_read_register(ctx->ppu, address) : stored;
    }
    switch (reg) {
        case 0x00: {
            const uint8_t* lines = ctx->joypad_lines;
            uint8_t dpad = lines ? lines[0] : g_joypad_dpad;
            uint8_t buttons = lines ? lines[1] : g_joypad_buttons;
            // A set select bit takes its group out, and with both selected the groups are ANDed.
            // With 0x20 stored and dpad 0xFE, the result is 0xEF & 0xFE & 0xFF = 0xEE.
            return (uint8_t)((stored | 0xCF) & ((stored & 0x10) ? 0xFF : dpad) & ((stored & 0x20) ? 0xFF : buttons));
        }
        // DIV is the upper byte of a 16-bit counter: 0x1234 reads as 0x12.
        case 0x04: return (uint8_t)(ctx->div_counter >> 8);
        case 0x0F: return stored | 0xE0;
        // Bit 7 reports the current speed and bit 0 the stored request; the other bits read as
        // ones.
        case 0x4D: return native ? (uint8_t)((ctx->mk2_double_speed ? 0xFE : 0x7E) | (stored & 1)) : 0xFF;
        case 0x4F: return native ? (uint8_t)(ctx->vram_bank | 0xFE) : 0xFF;
        case 0x51: case 0x52: case 0x53: case 0x54: return native ? stored : 0xFF;
        case 0x55: return ot_hdma_status_read(ctx);
        case 0x56: return native ? 0x3E : 0xFF;
        case 0x6C:
            if (!native) return 0xFF;
            return (uint8_t)(((ctx->ppu ? ctx->ppu->opri : stored) & 1) | 0xFE);
        case 0x70: return native ? stored : 0xFF;
        case 0x72: case 0x73: return model_mk2 ? stored : 0xFF;
        case 0x74: return native ? stored : 0xFF;
        case 0x75: return model_mk2 ? (uint8_t)(stored | 0x8F) : 0xFF;
        case 0x76: case 0x77:
            if (!model_mk2) return 0xFF;
            if (!ctx->apu) return 0x00;
            otrt_audio_sync(ctx);
            return reg == 0x76 ? ot_audio_read_pcm12(ctx) : ot_audio_read_pcm34(ctx);
        default: return stored;
    }
}

void write_io(OTContext* ctx, uint16_t address, uint8_t value) {
    // Any register may bring an event sooner: interrupt flags, timer, DMA, serial, video, sound
    // (and the serial and LCD registers read the window's settled counts).
    otrt_tick_close(ctx);
    uint8_t* io = ctx->io;
    uint8_t reg = (uint8_t)address;
    bool model_mk2 = ctx->config.model == 1;
    bool native = ot_is_mk2_native(ctx);
    if (reg >= 0x10 && reg <= 0x3F) {
        otrt_audio_sync(ctx);
        ot_audio_write(ctx, address, value);
        return;
    }
    // 0x46 lies inside the video range but starts a DMA, so it is left to the switch below.
    if ((reg >= 0x40 && reg <= 0x4B && reg != 0x46) || (reg >= 0x68 && reg <= 0x6B)) {
        // The unit may be behind the CPU: the write lands at the CPU's cycle.
        ot_sync(ctx);
        if (ctx->ppu) ppu_write_register(ctx->ppu, ctx, address, value);
        else io[reg] = value;
        return;
    }
    switch (reg) {
        case 0x02: ot_serial_write_sc(ctx, value); break;
        case 0x04: ot_timer_write_div(ctx); break;
        case 0x05: ot_timer_write_tima(ctx, value); break;
        case 0x06: ot_timer_write_tma(ctx, value); break;
        case 0x07: ot_timer_write_tac(ctx, value); break;
        // Only five interrupt flags are stored; read_io sets the upper three bits again.
        case 0x0F: io[reg] = value & 0x1F; break;
        case 0x46:
            // The video unit catches up first, so the cycles before this write are not affected by
            // the transfer it starts.
            ot_sync(ctx);
            if (ctx->ppu) ctx->ppu->dma = value;
            io[reg] = value;
            if (ctx->ppu_trace_file) otrt_log_dma_start(ctx, value);
            ot_dma_start(ctx, value);
            break;
        case 0x4D:
            // Only the request in bit 0 is writable; the speed shown on reads comes from
            // mk2_double_speed, which this write does not change.
            if (native) io[reg] = (uint8_t)((io[reg] & 0xFE) | (value & 1));
            break;
        case 0x4F:
            if (native) {
                ctx->vram_bank = value & 1;
                io[reg] = value | 0xFE;
            }
            break;
        case 0x51:
            if (native) {
                io[reg] = value;
                // The two halves can be written in either order, since each keeps the other's
                // bits. 0x12 here and 0x34 to the low register give 0x1230, because the low four
                // bits are dropped.
                ctx->hdma.source = (uint16_t)(value * 256 + (ctx->hdma.source & 0xF0));
            }
            break;
        case 0x52:
            if (native) {
                io[reg] = value & 0xF0;
                ctx->hdma.source = (uint16_t)((ctx->hdma.source & 0xFF00) | (value & 0xF0));
            }
            break;
        case 0x53:
            if (native) {
                io[reg] = value & 0x1F;
                // The destination is forced into video RAM, from 0x8000 to 0x9FF0: 0x9A here and
                // 0x57 to the low register give 0x9A50.
                ctx->hdma.dest = (uint16_t)(0x8000 + (value & 0x1F) * 256 + (ctx->hdma.dest & 0xF0));
            }
            break;
        case 0x54:
            if (native) {
                io[reg] = value & 0xF0;
                ctx->hdma.dest = (uint16_t)(0x8000 + (ctx->hdma.dest & 0x1F00) + (value & 0xF0));
            }
            break;
        case 0x55:
            ot_sync(ctx);
            ot_hdma_start(ctx, value);
            break;
        case 0x56:
            if (native) io[reg] = value | 0x3E;
            break;
        case 0x6C:
            if (native && ctx->ppu) {
                ot_sync(ctx);
                // The unit's own copy is what read_io returns, so it has to change together with
                // the stored register.
                ctx->ppu->opri = value & 1;
                io[reg] = value | 0xFE;
            }
            break;
        case 0x70:
            if (native) {
                uint8_t bank = value & 7;
                // Bank 0 cannot be selected: writing 0 or 8 maps bank 1, and the register then
                // reads 0xF9.
                if (bank == 0) bank = 1;
                ctx->wram_bank = bank;
                io[reg] = bank | 0xF8;
            }
            break;
        case 0x72: case 0x73:
            if (model_mk2) io[reg] = value;
            break;
        case 0x74:
            if (native) io[reg] = value;
            break;
        case 0x75:
            // Only bits 4-6 are kept, and reads set the others: writing 0x00 reads back as 0x8F.
            if (model_mk2) io[reg] = value & 0x70;
            break;
        // These two are read-only; writes are dropped instead of reaching the default branch.
        case 0x76: case 0x77: break;
        default: io[reg] = value; break;
    }
}

// What the CPU sees while OAM DMA holds its bus: on mk1 the byte the DMA is moving.
uint8_t dma_blocked_read(const OTContext* ctx, uint16_t address) {
    if (ctx->config.model == 1) return 0xFF;
    // With progress at 0 no byte has been moved yet, and the subtraction below would reach into
    // the page before the source.
    if (!ctx->dma.active || ctx->dma.progress == 0 || address >= 0xFE00) return 0xFF;
    // Source page 0xC1 with progress 5 gives 0xC104.
    uint16_t source = (uint16_t)(ctx->dma.active_source_high * 256 + (ctx->dma.progress - 1));
    // Clearing bit 13 folds high pages onto work RAM, so 0xFE00 becomes 0xDE00.
    if (source >= 0xE000) source &= 0xDFFF;
    return ot_direct_read_dma_source(ctx, source);
}

}  // namespace

static uint8_t read8_decoded(OTContext* ctx, uint16_t address, bool oam_check) {
    for (;;) {
        // The two flags are tested here first, so the full bus check is called only when a
        // transfer is running or pending.
        if ((ctx->dma.active | ctx->dma.pending) && ot_oam_dma_blocks_cpu_addr(ctx, address))
            return dma_blocked_read(ctx, address);
        if (address < 0x8000) return rom_read(ctx, address);
        if (address < 0xA000) {
            // The sync must come before the mode test, or the access would be judged by a mode the
            // video unit has already left.
            ot_sync(ctx);
            return video_blocks_vram(ctx) ? 0xFF : ctx->vram[vram_index(ctx, address)];
        }
        if (address < 0xC000) return read_cartridge_ram(ctx, address);
        if (address < 0xE000) return ctx->wram[otrt_wram_index(ctx, address)];
        if (address < 0xFE00) {
            // Echo RAM is decoded again from the top, DMA blocking included.
            address = (uint16_t)(address - 0x2000);
            continue;
        }
        if (address < 0xFF00) {
            ot_sync(ctx);
            // The corruption check comes before the blocking test, so it also runs for reads that
            // end up returning 0xFF.
            if (oam_check) otrt_trigger_oam_bug_read(ctx, address);
            if (address >= 0xFEA0 || video_blocks_oam_read(ctx)) return 0xFF;
            return ctx->oam[address - 0xFE00];
        }
        if (address < 0xFF80) return read_io(ctx, address);
        if (address < 0xFFFF) return ctx->hram[address - 0xFF80];
        return ctx->io[OT_IO_IE];
    }
}

static void write8_decoded(OTContext* ctx, uint16_t address, uint8_t value, bool oam_check) {
    for (;;) {
        // A blocked write is dropped whole, bank register writes included.
        if ((ctx->dma.active | ctx->dma.pending) && ot_oam_dma_blocks_cpu_addr(ctx, address)) return;
        if (address < 0x8000) {
            write_bank_controller(ctx, address, value);
            // Without the refresh the page pointers would still show the bank mapped before this
            // write.
            otrt_refresh_rom_map(ctx);
            return;
        }
        if (address < 0xA000) {
            ot_sync(ctx);
            // The write side looks only at the STAT mode bits.
            if ((ctx->io[0x41] & 3) == 3) {
                if (ctx->ppu_trace_file) otrt_log_vram_write(ctx, address, value, 0, "mode-blocked");
                return;
            }
            ctx->vram[vram_index(ctx, address)] = value;
            if (ctx->ppu_trace_file) otrt_log_vram_write(ctx, address, value, 1, "cpu");
            return;
        }
        if (address < 0xC000) {
            write_cartridge_ram(ctx, address, value);
            return;
        }
        if (address < 0xE000) {
            ctx->wram[otrt_wram_index(ctx, address)] = value;
            return;
        }
        if (address < 0xFE00) {
            address = (uint16_t)(address - 0x2000);
            continue;
        }
        if (address < 0xFF00) {
            ot_sync(ctx);
            // As with reads, the corruption check runs even when the write itself is then refused.
            if (oam_check) otrt_trigger_oam_bug_write(ctx, address);
            if (address >= 0xFEA0) return;
            if (ot_ppu_blocks_cpu_oam_write(ctx)) {
                if (ctx->ppu_trace_file) otrt_log_oam_write(ctx, address, value, 0, "mode-blocked");
                return;
            }
            ctx->oam[address - 0xFE00] = value;
            if (ctx->ppu_trace_file) otrt_log_oam_write(ctx, address, value, 1, "cpu");
            return;
        }
        if (address < 0xFF80) {
            write_io(ctx, address, value);
            return;
        }
        if (address < 0xFFFF) {
            ctx->hram[address - 0xFF80] = value;
            return;
        }
        ctx->io[OT_IO_IE] = value;
        // This register does not pass through write_io and its otrt_tick_close, so the recheck is
        // requested here.
        otrt_tick_recheck(ctx);
        return;
    }
}

uint8_t otrt_read8_impl(OTContext* ctx, uint16_t address, bool oam_check) {
    uint8_t value = read8_decoded(ctx, address, oam_check);
    // A read is reported after decoding because the callback needs the value.
    if (__builtin_expect(ctx->bus_watch != nullptr, 0)) ctx->bus_watch->access(ctx->bus_watch, ctx, address, value, false);
    return value;
}

void otrt_write8_impl(OTContext* ctx, uint16_t address, uint8_t value, bool oam_check) {
    // A write is reported before it takes effect, so the callback still finds the old memory
    // contents. Blocked writes are reported too.
    if (__builtin_expect(ctx->bus_watch != nullptr, 0)) ctx->bus_watch->access(ctx->bus_watch, ctx, address, value, true);
    write8_decoded(ctx, address, value, oam_check);
}

// Only the pointer is kept, so the watch must stay alive until it is replaced or cleared with
// null. The refresh withdraws the direct ROM pages while a watch is set, since reads through them
// would not be reported, and restores them when it is cleared.
void ot_set_bus_watch(OTContext* ctx, OTBusWatch* watch) {
    ctx->bus_watch = watch;
    otrt_refresh_rom_map(ctx);
}

uint16_t ot_read16(OTContext* ctx, uint16_t address) {
    uint8_t lo = ot_read8(ctx, address);
    // The address wraps, so the high byte of a read at 0xFFFF comes from 0x0000.
    uint8_t hi = ot_read8(ctx, (uint16_t)(address + 1));
    return (uint16_t)(lo | (hi << 8));
}

void ot_write16(OTContext* ctx, uint16_t address, uint16_t value) {
    // Low byte first, the reverse of the timed stack write, which stores the high byte first.
    ot_write8(ctx, address, (uint8_t)value);
    ot_write8(ctx, (uint16_t)(address + 1), (uint8_t)(value >> 8));
}

uint16_t ot_resolve_rom_bank(const OTContext* ctx, uint16_t address) {
    if (!ctx || address >= 0x8000) return 0;
    // Only whole 16 KiB banks count; an image smaller than one bank resolves to bank 0.
    uint64_t n = ctx->rom_size / 0x4000;
    if (n == 0) return 0;
    bool upper_half = address >= 0x4000;
    uint64_t bank;
    switch (mbc_family(ctx->mbc_type)) {
        case MBC_1: {
            // The multi-game wiring leaves bit 4 of the bank register unconnected.
            unsigned shift = ctx->mbc1_multicart ? 4 : 5;
            uint64_t high = (uint64_t)(ctx->rom_bank_upper & 3) << shift;
            if (!upper_half) {
                // In mode 1 the upper bits move the lower half too: upper 2 with shift 5 maps bank
                // 0x40 at 0x0000, if the image has that many banks.
                bank = ctx->mbc_mode == 1 ? high : 0;
            } else {
                uint64_t low = ctx->rom_bank_lower & (ctx->mbc1_multicart ? 0x0F : 0x1F);
                // Only the five register bits are tested for zero, so the multicart can map bank 0x10.
                if ((ctx->rom_bank_lower & 0x1F) == 0) low = 1;
                // With upper 1 and lower 0 the result is 0x20 | 1 = 0x21, so on the normal wiring
                // banks such as 0x20 cannot be mapped in the upper half.
                bank = high | low;
            }
            return (uint16_t)bank_modulo(bank, n);
        }
        case MBC_2:
            if (!upper_half) return 0;
            bank = ctx->rom_bank_lower & 0x0F;
            // Zero is replaced before the size reduction, so register 4 on a four-bank image still
            // ends at bank 0.
            return (uint16_t)bank_modulo(bank ? bank : 1, n);
        case MBC_3:
            if (!upper_half) return 0;
            bank = ctx->rom_bank_lower & 0x7F;
            return (uint16_t)bank_modulo(bank ? bank : 1, n);
        case MBC_5:
            if (!upper_half) return 0;
            // Upper 1 and lower 0x05 give bank 0x105. Zero is not replaced in this family, so bank
            // 0 can appear in both halves.
            bank = (uint64_t)(ctx->rom_bank_upper & 1) * 256 + ctx->rom_bank_lower;
            return (uint16_t)bank_modulo(bank, n);
        case MBC_PLAIN:
            if (!upper_half) return 0;
            // An image of a single bank shows that bank in both halves.
            return n != 1 ? 1 : 0;
        case MBC_NONE:
        default:
            if (!upper_half) return 0;
            return (uint16_t)bank_modulo(ctx->rom_bank, n);
    }
}

// Each entry points to the first byte of the bank mapped in its half, or is null when direct
// access is not allowed. An image, no data modification and no watch are all required, since a
// direct read would go round the last two.
void otrt_refresh_rom_map(OTContext* ctx) {
    for (uint16_t half = 0; half < 2; ++half) {
        ctx->rom_page[half] = nullptr;
        if (!ctx->rom || ctx->data_mod || ctx->bus_watch) continue;
        uint16_t address = (uint16_t)(half * 0x4000);
        uint64_t offset = 0;
        if (half == 1 || mbc_family(ctx->mbc_type) == MBC_1) offset = (uint64_t)ot_resolve_rom_bank(ctx, address) * 0x4000;
        // The whole bank must lie inside the image, because a reader using the pointer makes no
        // size check of its own.
        if (offset + 0x4000 <= ctx->rom_size) ctx->rom_page[half] = ctx->rom + offset;
    }
}

bool ot_resolve_rom_offset(const OTContext* ctx, uint16_t address, uint64_t* offset) {
    if (!ctx || !ctx->rom || address >= 0x8000) return false;
    uint64_t value = (uint64_t)ot_resolve_rom_bank(ctx, address) * 0x4000 + (address & 0x3FFF);
    // The offset is stored even when it lies past the image and the result is false; the early
    // return above leaves it untouched.
    if (offset) *offset = value;
    return value < ctx->rom_size;
}

// Reads on behalf of the DMA, so it makes no DMA test, sync or watch call. That also lets
// dma_blocked_read use it without running into the blocking check again.
uint8_t ot_direct_read_dma_source(const OTContext* ctx, uint16_t address) {
    if (address >= 0xE000 && address < 0xFE00) address = (uint16_t)(address - 0x2000);
    if (address < 0x8000) return rom_read(ctx, address);
    if (address < 0xA000) return ctx->vram ? ctx->vram[vram_index(ctx, address)] : 0xFF;
    if (address < 0xC000) {
        if (!ctx->eram || !ctx->ram_enabled) return 0xFF;
        uint64_t index = eram_index(ctx, address);
        return index < ctx->eram_size ? ctx->eram[index] : 0xFF;
    }
    if (address < 0xE000) return ctx->wram[otrt_wram_index(ctx, address)];
    return 0xFF;
}

bool ot_oam_dma_blocks_cpu_addr(const OTContext* ctx, uint16_t address) {
    // High RAM stays reachable so that code there can run during a transfer, and 0xFF46 so that a
    // new one can be started. 0xFFFF is not exempt here.
    if (address == 0xFF46 || (address >= 0xFF80 && address <= 0xFFFE)) return false;
    if (!dma_may_block(ctx)) return false;
    // While a transfer runs, its own source page decides; source_high counts only when one is
    // merely pending.
    uint8_t page = ctx->dma.active ? ctx->dma.active_source_high : ctx->dma.source_high;
    BusKind source_bus = bus_kind((uint16_t)(page << 8));
    BusKind access_bus = bus_kind(address);
    if (ctx->config.model == 1) {
        if (address >= 0xFE00) return false;
        // On mk2 only the bus the DMA reads from is taken: a transfer from page 0xC1 blocks work
        // RAM but leaves ROM readable.
        return access_bus == source_bus;
    }
    // mk1 has one external bus shared by cartridge and work RAM; video RAM has its own.
    if (address >= 0xFE00) return true;
    if (source_bus == BUS_VIDEO) return access_bus == BUS_VIDEO;
    return access_bus != BUS_VIDEO;
}

// Narrower than the read rule: a scan in mode 2 blocks writes only when both mode fields say 2,
// while visible_mode 3 blocks by itself.
bool ot_ppu_blocks_cpu_oam_write(const OTContext* ctx) {
    if (!ctx->ppu) return (ctx->io[0x41] & 2) != 0;
    return ctx->ppu->visible_mode == 3 || (ctx->ppu->visible_mode == 2 && ctx->ppu->mode == 2);
}

// The corrupted row depends on where the OAM scan is now.
static void stack_oam_bug_write(OTContext* ctx) {
    otrt_video_observe(ctx);
    otrt_trigger_oam_bug_write(ctx, ctx->sp);
}

static void stack_oam_bug_read(OTContext* ctx) {
    otrt_video_observe(ctx);
    otrt_trigger_oam_bug_read(ctx, ctx->sp);
}

// Each stack byte is accessed in the last cycle of its own four-cycle step; the corruption check
// looks at every stack address the CPU puts on the bus, so the accesses themselves skip it.
// No stack address the instruction puts on the bus (sp and the two below it, or the two above it)
// lies in the OAM page, so no corruption check falls between its time pieces.
static inline bool stack_clear_of_oam(uint16_t low) {
    // With low at 0xFDFE, low + 2 is 0xFE00, so the stack is not clear and the slow path must be
    // taken.
    return ((low & 0xFF00) != 0xFE00) & (((low + 1) & 0xFF00) != 0xFE00) & (((low + 2) & 0xFF00) != 0xFE00);
}

// Both paths put the high byte at cycle cycles + 3 and the low byte at cycles + 7, and end at
// cycles + 8; a change to one path must keep the other in step. The slow path subtracts 4 from an
// unsigned count, so cycles must be at least 4.
void otrt_timed_stack_write16(OTContext* ctx, uint16_t value, uint32_t cycles, bool load_pc, uint16_t new_pc) {
    // The bytes go below sp, so the lowest address the push touches is sp - 2.
    if (otrt_tick_calls_unobserved(ctx) && stack_clear_of_oam((uint16_t)(ctx->sp - 2))) {
        ot_tick(ctx, cycles + 3);
        ctx->sp--;
        otrt_write8_unchecked(ctx, ctx->sp, (uint8_t)(value >> 8));
        ot_tick(ctx, 4);
        ctx->sp--;
        otrt_write8_unchecked(ctx, ctx->sp, (uint8_t)value);
        // The new pc is set before the last tick, so whatever runs during that cycle already sees
        // it.
        if (load_pc) ctx->pc = new_pc;
        ot_tick(ctx, 1);
        return;
    }
    ot_tick(ctx, cycles - 4);
    // Three addresses are checked, sp before the push and after each decrement, although only the
    // last two are written.
    if ((ctx->sp & 0xFF00) == 0xFE00) stack_oam_bug_write(ctx);
    ot_tick(ctx, 4);
    ctx->sp--;
    if ((ctx->sp & 0xFF00) == 0xFE00) stack_oam_bug_write(ctx);
    ot_tick(ctx, 3);
    otrt_write8_unchecked(ctx, ctx->sp, (uint8_t)(value >> 8));
    ot_tick(ctx, 1);
    ctx->sp--;
    if ((ctx->sp & 0xFF00) == 0xFE00) stack_oam_bug_write(ctx);
    ot_tick(ctx, 3);
    otrt_write8_unchecked(ctx, ctx->sp, (uint8_t)value);
    if (load_pc) ctx->pc = new_pc;
    ot_tick(ctx, 1);
}

// The low byte is read at cycle cycles + 3 and the high byte at cycles + 7, and both paths end at
// cycles + 8 + tail.
uint16_t otrt_timed_stack_read16(OTContext* ctx, uint32_t cycles, bool load_pc, uint32_t tail) {
    if (otrt_tick_calls_unobserved(ctx) && stack_clear_of_oam(ctx->sp)) {
        ot_tick(ctx, cycles + 3);
        uint8_t lo = otrt_read8_unchecked(ctx, ctx->sp);
        ctx->sp++;
        ot_tick(ctx, 4);
        uint8_t hi = otrt_read8_unchecked(ctx, ctx->sp);
        ctx->sp++;
        uint16_t value = (uint16_t)(lo | (hi << 8));
        if (load_pc) ctx->pc = value;
        ot_tick(ctx, 1 + tail);
        return value;
    }
    ot_tick(ctx, cycles);
    // Only the two addresses actually read are checked; the final sp gets no check.
    if ((ctx->sp & 0xFF00) == 0xFE00) stack_oam_bug_read(ctx);
    ot_tick(ctx, 3);
    uint8_t lo = otrt_read8_unchecked(ctx, ctx->sp);
    ctx->sp++;
    ot_tick(ctx, 1);
    if ((ctx->sp & 0xFF00) == 0xFE00) stack_oam_bug_read(ctx);
    ot_tick(ctx, 3);
    uint8_t hi = otrt_read8_unchecked(ctx, ctx->sp);
    ctx->sp++;
    uint16_t value = (uint16_t)(lo | (hi << 8));
    if (load_pc) ctx->pc = value;
    ot_tick(ctx, 1);
    if (tail) ot_tick(ctx, tail);
    return value;
}

// With 8 the bytes land at cycles 11 and 15, and the push takes 16 cycles in all.
void otrt_timed_push16(OTContext* ctx, uint16_t value) { otrt_timed_stack_write16(ctx, value, 8, false, 0); }

// With 4 the bytes are read at cycles 7 and 11.
uint16_t otrt_timed_pop16(OTContext* ctx) { return otrt_timed_stack_read16(ctx, 4, false); }
