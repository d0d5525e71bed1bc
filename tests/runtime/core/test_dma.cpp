// OAM DMA timing, restart and sources; HDMA general and HBlank transfers with their status.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/dma.h"
#include "runtime/core/tick.h"

namespace {

// Checks both copy engines on a bare emulator context: the sprite-memory copy started through
// 0xFF46 and the video RAM transfer started through 0xFF55. A test builds a Machine for a model
// and compatibility setting, plants source bytes straight into work RAM, and starts the copy with
// a register write or a direct call. Sprite copies are then advanced by a counted number of
// cycles, since their results depend on the exact cycle. General video RAM transfers finish inside
// the starting write, while HBlank ones advance one block per hand-made otrt_hdma_hblank call.
struct Machine {
    // Owned by this struct: created in the constructor and destroyed with it. A copy would destroy
    // the same context twice, so helpers take a Machine by reference.
    OTContext* ctx;
    // No cartridge image is loaded, so the tests take their source data from work RAM.
    Machine(int model, uint8_t compatibility) {
        OTConfig config = *Quenmarsh_default_config();
        config.model = model;
        config.mk2_compatibility_mode = compatibility;
        config.audio_enabled = 0;
        ctx = ot_context_create(&config);
    }
    ~Machine() { ot_context_destroy(ctx); }
    // Work RAM byte at a guest address 0xC000-0xDFFF (bank 1 for the upper half).
    uint8_t& wram(uint16_t address) { return ctx->wram[address - 0xC000]; }
    // Steps one cycle at a time, so a check can sit on either side of an exact cycle boundary.
    void tick_each(uint32_t n) {
        for (uint32_t i = 0; i < n; i++) ot_tick(ctx, 1);
    }
};

// Neighbouring bytes differ by 3 and neighbouring pages by 7 at the same index, so a copy that is
// shifted by one byte or reads the wrong page shows up. For example, page 0xC1 starts 0x48, 0x4B
// and page 0xC2 starts 0x4F.
uint8_t pattern(int page, int i) { return (uint8_t)(page * 7 + i * 3 + 1); }

// The page must lie in 0xC0-0xDF, because wram() subtracts 0xC000 without a bounds check.
void fill_page(Machine& m, uint8_t page) {
    for (int i = 0; i < 256; i++) m.wram((uint16_t)(page << 8 | i)) = pattern(page, i);
}

}  // namespace

TEST(OamDma, first_byte_after_twelve_cycles_and_last_after_648) {
    for (int model : {0, 1}) {
        Machine m(model, 0);
        ASSERT_NE(m.ctx, nullptr);
        fill_page(m, 0xC1);
        ot_write8(m.ctx, 0xFF46, 0xC1);
        m.tick_each(11);
        EXPECT_EQ(m.ctx->oam[0], 0) << model;
        m.tick_each(1);
        EXPECT_EQ(m.ctx->oam[0], pattern(0xC1, 0)) << model;
        // Byte i lands at cycle 12 + 4 x i, so byte 159 is due at 12 + 636 = 648. This stops one
        // cycle short, with the transfer still active.
        m.tick_each(647 - 12);
        EXPECT_EQ(m.ctx->oam[159], 0) << model;
        EXPECT_EQ(m.ctx->dma.active, 1) << model;
        m.tick_each(1);
        EXPECT_EQ(m.ctx->dma.active, 0) << model;
        for (int i = 0; i < 160; i++) ASSERT_EQ(m.ctx->oam[i], pattern(0xC1, i)) << model << " byte " << i;
    }
}

TEST(OamDma, cpu_reads_stay_free_for_three_cycles_then_block_until_the_last_byte) {
    struct Case {
        int model;
        uint32_t after;
        uint8_t expect;  // read of 0xC000 that many cycles after the write
    };
    // 0xC000 holds 0x11; the source page 0xC1 holds the pattern. mk1 answers a blocked read
    // with 0xFF until the first byte is copied, then with the byte last copied; mk2 with 0xFF.
    const Case cases[] = {
        {0, 1, 0x11},   {0, 3, 0x11},   {0, 4, 0xFF},   {0, 7, 0xFF},
        {0, 11, 0xFF},  {0, 12, pattern(0xC1, 0)},      {0, 647, pattern(0xC1, 158)},
        {0, 648, 0x11}, {1, 3, 0x11},   {1, 4, 0xFF},   {1, 100, 0xFF},
        {1, 647, 0xFF}, {1, 648, 0x11},
    };
    for (const Case& c : cases) {
        Machine m(c.model, 0);
        fill_page(m, 0xC1);
        // Lies outside the source page, so a free read (0x11) can be told from a blocked one. At
        // cycle 647 the last byte copied is 158, which landed at 12 + 4 x 158 = 644.
        m.wram(0xC000) = 0x11;
        ot_write8(m.ctx, 0xFF46, 0xC1);
        m.tick_each(c.after);
        EXPECT_EQ(ot_read8(m.ctx, 0xC000), c.expect) << "model " << c.model << " after " << c.after;
        m.ctx->hram[0] = 0x22;
        EXPECT_EQ(ot_read8(m.ctx, 0xFF80), 0x22) << "HRAM stays free";
    }
}

TEST(OamDma, page_fe_copies_echo_of_work_ram_on_mk1_and_ff_on_mk2) {
    struct Case {
        int model;
        uint8_t compatibility;
        bool from_work_ram;
    };
    const Case cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, false}};
    for (const Case& c : cases) {
        Machine m(c.model, c.compatibility);
        // 0xFE00 minus the echo offset 0x2000 is 0xDE00, so this is the page an echo read would
        // return.
        fill_page(m, 0xDE);
        ot_write8(m.ctx, 0xFF46, 0xFE);
        m.tick_each(648);
        for (int i = 0; i < 160; i++)
            ASSERT_EQ(m.ctx->oam[i], c.from_work_ram ? pattern(0xDE, i) : 0xFF)
                << "model " << c.model << "/" << int(c.compatibility) << " byte " << i;
    }
}

TEST(OamDma, rewrite_runs_the_old_transfer_through_the_delay_then_restarts) {
    Machine m(0, 0);
    fill_page(m, 0xC1);
    fill_page(m, 0xC2);
    ot_write8(m.ctx, 0xFF46, 0xC1);
    m.tick_each(100);  // bytes 0-22 of page C1
    ot_write8(m.ctx, 0xFF46, 0xC2);
    m.tick_each(8);  // the old transfer copies bytes 23 and 24 during the new delay
    EXPECT_EQ(m.ctx->oam[24], pattern(0xC1, 24));
    EXPECT_EQ(m.ctx->oam[25], 0);
    // Now 48 cycles after the second write: (48 - 12) / 4 + 1 = 10 bytes. Old byte 25 was due at
    // cycle 112, exactly when the new transfer's first byte arrives, so it is never copied and
    // stays 0.
    m.tick_each(40);  // ten bytes of page C2 from byte 0
    for (int i = 0; i < 10; i++) EXPECT_EQ(m.ctx->oam[i], pattern(0xC2, i)) << i;
    for (int i = 10; i < 25; i++) EXPECT_EQ(m.ctx->oam[i], pattern(0xC1, i)) << i;
    EXPECT_EQ(m.ctx->oam[25], 0);
    // Completes the 648 cycles counted from the second write, not from the first.
    m.tick_each(600);
    for (int i = 0; i < 160; i++) ASSERT_EQ(m.ctx->oam[i], pattern(0xC2, i)) << i;
    EXPECT_EQ(m.ctx->dma.active, 0);
}

TEST(OamDma, large_ticks_give_the_same_copy_as_single_cycles) {
    const uint32_t chunk_sizes[] = {1, 3, 4, 7, 12, 24, 100};
    for (uint32_t chunk : chunk_sizes) {
        Machine single(0, 0), chunked(0, 0);
        for (Machine* m : {&single, &chunked}) {
            fill_page(*m, 0xC3);
            ot_write8(m->ctx, 0xFF46, 0xC3);
        }
        for (uint32_t done = 0; done < 700; done += chunk) {
            // Calls the DMA step directly, without the rest of ot_tick. Chunks such as 7 and 100
            // do not divide 648, so the end falls inside a chunk and the surplus cycles must do no
            // harm.
            if (chunked.ctx->dma.active || chunked.ctx->dma.pending) ot_dma_tick(chunked.ctx, chunk);
            for (uint32_t i = 0; i < chunk; i++)
                if (single.ctx->dma.active || single.ctx->dma.pending) ot_dma_tick(single.ctx, 1);
            ASSERT_EQ(chunked.ctx->dma.progress, single.ctx->dma.progress) << "chunk " << chunk << " at " << done;
            ASSERT_EQ(chunked.ctx->dma.active, single.ctx->dma.active) << "chunk " << chunk << " at " << done;
        }
        EXPECT_EQ(std::vector<uint8_t>(chunked.ctx->oam, chunked.ctx->oam + 160),
                  std::vector<uint8_t>(single.ctx->oam, single.ctx->oam + 160));
    }
}

namespace {

// Sets the addresses only; the transfer starts with the later write to 0xFF55.
void set_hdma(Machine& m, uint16_t source, uint16_t dest) {
    ot_write8(m.ctx, 0xFF51, (uint8_t)(source >> 8));
    ot_write8(m.ctx, 0xFF52, (uint8_t)source);
    ot_write8(m.ctx, 0xFF53, (uint8_t)(dest >> 8));
    ot_write8(m.ctx, 0xFF54, (uint8_t)dest);
}

}  // namespace

TEST(Hdma, general_transfer_stops_at_the_end_of_video_ram) {
    Machine m(1, 0);
    for (int i = 0; i < 0x800; i++) m.wram((uint16_t)(0xC000 + i)) = (uint8_t)(i * 5 + 1);
    set_hdma(m, 0xC000, 0x9F00);
    uint64_t before = m.ctx->total_cycles;
    // Bit 7 clear selects a general transfer, and the low bits hold blocks minus one. From 0x9F00
    // to the end at 0xA000 there are 0x100 bytes, room for 16 blocks of 16.
    ot_write8(m.ctx, 0xFF55, 0x7F);  // 128 blocks asked for
    EXPECT_EQ(ot_read8(m.ctx, 0xFF55), 0xFF);
    EXPECT_EQ(m.ctx->total_cycles - before, 16u * 32u);  // 16 blocks ran
    for (int i = 0; i < 0x100; i++) ASSERT_EQ(m.ctx->vram[0x1F00 + i], (uint8_t)(i * 5 + 1)) << i;
    for (int i = 0; i < 0x1F00; i++) ASSERT_EQ(m.ctx->vram[i], 0) << i;  // no wrap to 0x8000
    for (int i = 0x2000; i < 0x4000; i++) ASSERT_EQ(m.ctx->vram[i], 0) << i;
}

TEST(Hdma, general_transfer_advances_the_address_registers) {
    Machine m(1, 0);
    set_hdma(m, 0xC3F5, 0x8125);  // low nibbles are ignored
    ot_write8(m.ctx, 0xFF55, 0x01);  // two blocks
    // 0xC3F0 + 0x20 = 0xC410. The destination drops its low nibble and its top bits, so 0x8125
    // becomes 0x0120 and ends at 0x0140.
    EXPECT_EQ(m.ctx->io[0x51], 0xC4);
    EXPECT_EQ(m.ctx->io[0x52], 0x10);
    EXPECT_EQ(m.ctx->io[0x53], 0x01);
    EXPECT_EQ(m.ctx->io[0x54], 0x40);
    EXPECT_EQ(ot_read8(m.ctx, 0xFF55), 0xFF);
}

TEST(Hdma, general_transfer_in_double_speed_takes_64_cycles_per_block) {
    Machine m(1, 0);
    m.ctx->mk2_double_speed = 1;
    set_hdma(m, 0xC000, 0x8000);
    uint64_t before = m.ctx->total_cycles;
    ot_write8(m.ctx, 0xFF55, 0x03);
    // 4 blocks of 64 CPU cycles, which are 32 system cycles each in double speed.
    EXPECT_EQ(m.ctx->total_cycles - before, 4u * 32u);
}

TEST(Hdma, hblank_transfer_copies_one_block_per_hblank_and_owes_stall_cycles) {
    for (int double_speed : {0, 1}) {
        Machine m(1, 0);
        m.ctx->mk2_double_speed = (uint8_t)double_speed;
        for (int i = 0; i < 0x30; i++) m.wram((uint16_t)(0xC000 + i)) = (uint8_t)(0x80 + i);
        set_hdma(m, 0xC000, 0x8800);
        ot_write8(m.ctx, 0xFF55, 0x82);  // three blocks, HBlank mode
        EXPECT_EQ(ot_read8(m.ctx, 0xFF55), 0x02);
        EXPECT_EQ(m.ctx->vram[0x800], 0);  // nothing copied at the write

        // Start from zero so that the final total covers just the HBlank calls below.
        m.ctx->deferred_cycles = 0;
        otrt_hdma_hblank(m.ctx);
        EXPECT_EQ(m.ctx->vram[0x800], 0x80);
        EXPECT_EQ(m.ctx->vram[0x80F], 0x8F);
        EXPECT_EQ(m.ctx->vram[0x810], 0);
        // Counted in CPU cycles, so the figure doubles in double speed, unlike total_cycles.
        EXPECT_EQ(m.ctx->deferred_cycles, double_speed ? 64 : 32);
        EXPECT_EQ(m.ctx->hdma.active, 0);
        // An armed transfer reads back blocks left minus one with bit 7 clear: two left give 0x01.
        EXPECT_EQ(ot_hdma_status_read(m.ctx), 0x01);

        m.ctx->halted = 1;  // no progress while the CPU is halted
        otrt_hdma_hblank(m.ctx);
        EXPECT_EQ(m.ctx->vram[0x810], 0);
        m.ctx->halted = 0;
        m.ctx->stop_mode_active = 1;  // nor in the STOP state
        otrt_hdma_hblank(m.ctx);
        EXPECT_EQ(m.ctx->vram[0x810], 0);
        m.ctx->stop_mode_active = 0;

        otrt_hdma_hblank(m.ctx);
        otrt_hdma_hblank(m.ctx);
        EXPECT_EQ(m.ctx->vram[0x82F], 0xAF);
        EXPECT_EQ(ot_hdma_status_read(m.ctx), 0xFF);
        otrt_hdma_hblank(m.ctx);  // finished: nothing more
        EXPECT_EQ(m.ctx->vram[0x830], 0);
        // Three blocks' worth: the halted, stopped and finished calls added no stall.
        EXPECT_EQ(m.ctx->deferred_cycles, 3 * (double_speed ? 64 : 32));
    }
}

TEST(Hdma, cancelling_an_hblank_transfer_keeps_the_blocks_left) {
    Machine m(1, 0);
    set_hdma(m, 0xC000, 0x8000);
    ot_write8(m.ctx, 0xFF55, 0x85);  // six blocks
    otrt_hdma_hblank(m.ctx);
    // With an HBlank transfer armed, bit 7 clear cancels it instead of starting a general one.
    // Five blocks left read back as 0x80 | 4.
    ot_write8(m.ctx, 0xFF55, 0x00);
    EXPECT_EQ(ot_read8(m.ctx, 0xFF55), 0x84);  // cancelled, five left
    uint8_t before = m.ctx->vram[0x10];
    // This is the source of the next block's first byte, so a block copied after the cancel would
    // put 0x5A at 0x10.
    m.wram(0xC010) = 0x5A;
    otrt_hdma_hblank(m.ctx);  // no longer armed
    EXPECT_EQ(m.ctx->vram[0x10], before);
}

TEST(Hdma, only_mk2_native_has_the_transfer) {
    struct Case {
        int model;
        uint8_t compatibility;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}}) {
        Machine m(c.model, c.compatibility);
        m.wram(0xC000) = 0x77;
        // Stored directly in the register array, and the start is called directly too, so the
        // refusal is tested in ot_hdma_start itself and not in the bus write.
        m.ctx->io[0x51] = 0xC0;
        m.ctx->io[0x53] = 0x00;
        ot_hdma_start(m.ctx, 0x00);
        EXPECT_EQ(m.ctx->vram[0], 0) << c.model;
        EXPECT_EQ(ot_hdma_status_read(m.ctx), 0xFF) << c.model;
    }
}

TEST(Hdma, copies_into_the_selected_video_ram_bank) {
    // A bank number restored from outside the VBK write can hold stray high bits; only bit 0 counts.
    struct Case {
        uint8_t vram_bank;
        uint32_t written, untouched;
    };
    // Banks lie 0x2000 apart in vram: 3 & 1 selects bank 1, offset 0x2010, while 0xFE & 1 selects
    // bank 0, offset 0x0010.
    const Case cases[] = {{0, 0x0010, 0x2010}, {1, 0x2010, 0x0010}, {3, 0x2010, 0x0010}, {0xFE, 0x0010, 0x2010}};
    for (const Case& c : cases) {
        Machine m(1, 0);
        for (int i = 0; i < 16; i++) m.wram((uint16_t)(0xC000 + i)) = (uint8_t)(0xA0 + i);
        m.ctx->vram_bank = c.vram_bank;
        set_hdma(m, 0xC000, 0x8010);
        ot_write8(m.ctx, 0xFF55, 0x00);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(m.ctx->vram[c.written + i], 0xA0 + i) << (int)c.vram_bank << " " << i;
            EXPECT_EQ(m.ctx->vram[c.untouched + i], 0) << (int)c.vram_bank << " " << i;
        }
    }
}
