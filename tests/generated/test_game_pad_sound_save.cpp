// The joypad read, the sound-driver calls, the scroll shadows, the frame wait inside a pass, the
// pause request and the save-record writer, each run translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;

// Joypad read ---------------------------------------------------------------------------------

// The two groups of joypad lines as the console presents them, active low: directions Right,
// Left, Up, Down in bits 0-3, buttons A, B, Select, Start in bits 0-3.
struct PadLines {
    uint8_t lines[2] = {0xFF, 0xFF};
    // Holds the buttons of a pad_held-style byte (bits 0-3 buttons, 4-7 directions).
    void hold(uint8_t buttons) {
        lines[0] = (uint8_t)~(buttons >> 4);
        lines[1] = (uint8_t)~(buttons & 0x0F);
    }
};

void connect(KitMachine& m, PadLines& pad) {
    m.each([&](OTContext* c) { c->joypad_lines = pad.lines; });
}

TEST(GameJoypad, held_pressed_and_previous_follow_the_lines_and_the_last_read) {
    struct Row {
        const char* what;
        uint8_t before;  // pad_held from the read before
        uint8_t now;     // buttons held at this read
    } rows[] = {
        {"A newly pressed", 0x00, 0x01},
        {"A held over two reads", 0x01, 0x01},
        {"A released", 0x01, 0x00},
        {"Right and Left together, both kept", 0x00, 0x30},
        {"A, B, Select and Start: the soft-reset byte", 0x00, 0x0F},
        {"Down kept, Up and Start new", 0x80, 0xC8},
        {"everything released", 0xFF, 0x00},
        {"everything held, B and Left new", 0xDD, 0xFF},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PadLines pad;
        KitMachine m(prog);
        connect(m, pad);
        m.after_start_up();
        m.set8("pad_held", row.before);
        m.set8("pad_pressed", 0x5A);
        m.set8("pad_previous", 0xA5);
        pad.hold(row.now);
        ASSERT_TRUE(m.call("func_1fd5"));
        EXPECT_EQ(m.get8("pad_held"), row.now);
        EXPECT_EQ(m.get8("pad_pressed"), (uint8_t)((row.before ^ row.now) & row.now));
        EXPECT_EQ(m.get8("pad_previous"), row.before);
        EXPECT_EQ(m.t->io[0x00], 0x30) << "P1 left with neither group selected";
        EXPECT_EQ(m.t->a, 0x30);
        EXPECT_EQ(m.t->c, row.now) << "C holds the new pad_held";
    }
}

TEST(GameJoypad, the_lines_settle_over_two_reads_after_the_directions_and_eight_after_the_buttons) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    PadLines pad;
    KitMachine m(prog);
    connect(m, pad);
    m.after_start_up();
    pad.hold(0x21);  // A and Left
    m.log_bus({{0xFF00, 0xFF00}});
    ASSERT_TRUE(m.call("func_1fd5"));
    std::string seen;
    for (const KitBusAccess& a : m.bus_log()) {
        char one[8];
        std::snprintf(one, sizeof one, a.write ? "W%02X " : "R ", a.value);
        seen += one;
    }
    EXPECT_EQ(seen, "W20 R R W10 R R R R R R R R W30 ");
    // Each read is an ordinary read of the register, one right after the other: the 12 cycles of
    // a read instruction apart.
    const std::vector<KitBusAccess>& log = m.bus_log();
    for (size_t k = 1; k < log.size(); k++) {
        if (!log[k].write && !log[k - 1].write) {
            EXPECT_EQ(log[k].cycle - log[k - 1].cycle, 12u) << log[k];
        }
    }
}

TEST(GameJoypad, a_pad_held_written_by_the_demo_is_the_base_of_the_next_press) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    PadLines pad;
    KitMachine m(prog);
    connect(m, pad);
    m.after_start_up();
    m.set8("pad_held", 0x00);
    pad.hold(0x11);  // A and Right
    ASSERT_TRUE(m.call("func_1fd5"));
    ASSERT_EQ(m.get8("pad_held"), 0x11);
    // The demo playback overwrites the bytes with recorded input between two reads.
    const uint8_t recorded = 0x03;
    m.set8("pad_held", recorded);
    m.set8("pad_pressed", recorded);
    pad.hold(0x13);  // A, B and Right
    ASSERT_TRUE(m.call("func_1fd5"));
    EXPECT_EQ(m.get8("pad_previous"), recorded);
    EXPECT_EQ(m.get8("pad_held"), 0x13);
    EXPECT_EQ(m.get8("pad_pressed"), (uint8_t)((recorded ^ 0x13) & 0x13)) << "Right is new against the demo's byte";
}

// Sound calls ---------------------------------------------------------------------------------

// The writes on the bus log as "address=value " in order.
std::string writes_of(const KitMachine& m) {
    std::string all;
    for (const KitBusAccess& a : m.bus_log()) {
        if (!a.write) continue;
        char one[16];
        std::snprintf(one, sizeof one, "%04X=%02X ", a.address, a.value);
        all += one;
    }
    return all;
}

// The driver's entries in bank 0x04 (the two start entries lie three bytes apart: one stand-in
// at a time); the VBlank handler's services for its ordinary path.
KitCart sound_cart(const char* start_entry = "func_04_4000") {
    KitCart cart;
    cart.stand_ins = {{start_entry}, {"func_04_4030"}, {"func_387e"}, {"func_076e"}, {"func_0afe"}};
    return cart;
}

TEST(GameSound, the_frame_call_runs_the_driver_unless_a_demo_plays_and_leaves_bank_4_to_the_vblank_exit) {
    struct Row {
        uint8_t demo_flags;
        Calls calls;
        std::string writes;  // to the bank controller and current_bank, in order
        uint16_t bank_after;
    } rows[] = {
        {0x00, {"func_04_4030"}, "2100=04 ", 0x04},
        {0x01, {}, "", 0x01},  // demo playback or recording: the driver's frame does not run
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(sound_cart()));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "demo_flags " << +row.demo_flags);
        KitMachine m(prog);
        m.after_start_up(0x01);
        put_oam_dma_routine(m);
        m.set8("demo_flags", row.demo_flags);
        m.set8("game_state", 0x00);
        m.poke(0xAA01, {0x00});  // no block row queued: the handler's ordinary path
        m.clear_calls();
        m.log_bus({{0x2000, 0x3FFF}, {0xA24E, 0xA24E}});
        ASSERT_TRUE(m.call("func_208c"));
        m.log_bus({});
        EXPECT_EQ(m.calls(), row.calls);
        EXPECT_EQ(writes_of(m), row.writes);
        EXPECT_EQ(m.bank(), row.bank_after) << "only the bank register is written";
        EXPECT_EQ(m.get8("current_bank"), 0x01);
        // The next VBlank handler's exit maps current_bank's bank again.
        ASSERT_TRUE(m.call("int_vblank"));
        EXPECT_EQ(m.bank(), 0x01);
        EXPECT_EQ(m.get8("current_bank"), 0x01);
    }
}

TEST(GameSound, the_start_up_starts_the_driver_once_with_bank_4_current) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(sound_cart()));
    KitMachine m(prog);
    // Power-on to the first instruction of the main loop.
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    EXPECT_EQ(m.call_count("func_04_4000"), 1);
    EXPECT_EQ(m.call_count("func_04_4030"), 0);
    EXPECT_EQ(m.get8("current_bank"), 0x04);
    EXPECT_EQ(m.bank(), 0x04);
}

TEST(GameSound, the_uncalled_start_entry_selects_bank_4_through_current_bank) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(sound_cart("func_04_4003")));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.clear_calls();
    m.log_bus({{0x2000, 0x3FFF}, {0xA24E, 0xA24E}});
    ASSERT_TRUE(m.call("func_209b"));
    EXPECT_EQ(writes_of(m), "A24E=04 2100=04 ") << "current_bank first, then the register";
    EXPECT_EQ(m.calls(), Calls{"func_04_4003"});
    EXPECT_EQ(m.get8("current_bank"), 0x04);
    EXPECT_EQ(m.bank(), 0x04);
}

// Scroll shadows ------------------------------------------------------------------------------

TEST(GameScroll, the_shadows_centre_the_view_on_the_camera_and_shake_with_the_hold_timer) {
    struct Row {
        const char* what;
        uint16_t camera_y, camera_x;
        uint8_t hold;
        uint8_t scroll_y, scroll_x;
    } rows[] = {
        {"no hold, the vertical shadow wraps", 0x0130, 0x0290, 0x00, (uint8_t)(0x30 - 0x48), 0x90 - 0x50},
        {"hold 0x35 shakes by its low two bits", 0x0130, 0x0290, 0x35, (uint8_t)(0x30 - 0x48 - 1), 0x90 - 0x50},
        {"hold 4 shakes by nothing", 0x0130, 0x0290, 0x04, (uint8_t)(0x30 - 0x48), 0x90 - 0x50},
        {"hold 3, camera X low 0x50", 0x02A0, 0x0F50, 0x03, 0xA0 - 0x48 - 3, 0x00},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        m.after_start_up();
        m.set16("camera_y", row.camera_y);
        m.set16("camera_x", row.camera_x);
        m.set8("player_hold_timer", row.hold);
        ASSERT_TRUE(m.call("func_2065"));
        EXPECT_EQ(m.get8("scroll_y"), row.scroll_y);
        EXPECT_EQ(m.get8("scroll_x"), row.scroll_x);
        EXPECT_EQ(m.get8("player_hold_timer"), row.hold);
        EXPECT_EQ(m.get16("camera_y"), row.camera_y);
    }
}

// Frame wait inside a pass --------------------------------------------------------------------

// The VBlank handler's services on its ordinary path (game state 0x00, no block row queued).
KitCart wait_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_387e"}, {"func_076e"}, {"func_0afe"}};
    return cart;
}

// A frame in progress with the VBlank interrupt enabled, the OAM-DMA routine in HRAM and the
// bookkeeping bytes away from their results.
void prepare_wait(KitMachine& m) {
    m.after_start_up();
    put_oam_dma_routine(m);
    m.poke(0xAA01, {0x00});
    m.set8("game_state", 0x00);
    m.set8("vblank_done", 0x00);
    m.set8("frame_counter", 0xFF);
    m.set8("bg_anim_count", 0x21);
    m.set8("frame_wait_mark", 0x00);
    m.set8("oam_fill_offset", 0x48);
    enable_vblank_interrupt(m);
    m.each([](OTContext* c) {
        c->bc = 0x1234;
        c->de = 0x5678;
        c->hl = 0x9ABC;
        c->f_n = c->f_h = c->f_c = 1;
    });
    m.clear_calls();
}

TEST(GameFrameWait, the_wait_inside_a_pass_is_the_main_loops_wait_without_the_animation_count) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(wait_cart()));
    struct Row {
        const char* wait;
        uint8_t anim_step;  // what the wait adds to bg_anim_count
    } rows[] = {{"func_272b", 0}, {"func_02ff", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wait);
        KitMachine m(prog);
        prepare_wait(m);
        ASSERT_TRUE(m.call(row.wait));
        EXPECT_EQ(m.calls(), (Calls{"func_387e", "func_076e"})) << "one VBlank handler ran";
        EXPECT_EQ(m.get8("frame_counter"), 0x00);
        EXPECT_EQ(m.get8("bg_anim_count"), 0x21 + row.anim_step);
        EXPECT_EQ(m.get8("vblank_done"), 0x00);
        EXPECT_EQ(m.get8("frame_wait_mark"), 0xC0);
        EXPECT_EQ(m.get8("oam_fill_offset"), 0x00);
        EXPECT_EQ(m.t->a, 0x00);
    }
}

TEST(GameFrameWait, the_wait_inside_a_pass_returns_the_flags_of_xor_a_and_keeps_bc_de_hl) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(wait_cart()));
    KitMachine m(prog);
    prepare_wait(m);
    ASSERT_TRUE(m.call("func_272b"));
    EXPECT_EQ(m.t->a, 0x00);
    EXPECT_EQ((int)m.t->f_z, 1);
    EXPECT_EQ((int)m.t->f_n, 0);
    EXPECT_EQ((int)m.t->f_h, 0);
    EXPECT_EQ((int)m.t->f_c, 0);
    EXPECT_EQ(m.t->bc, 0x1234);
    EXPECT_EQ(m.t->de, 0x5678);
    EXPECT_EQ(m.t->hl, 0x9ABC);
}

TEST(GameFrameWait, woken_by_another_interrupt_the_wait_polls_for_the_vblank_without_halting_again) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(wait_cart()));
    KitMachine m(prog);
    prepare_wait(m);
    // The timer overflows some 240 cycles after the call and every 4096 cycles after that.
    m.set8("TMA", 0x00);
    m.set8("TIMA", 0xF0);
    m.set8("TAC", 0x05);
    m.set8("IE", 0x05);
    m.log_bus({{0xFF82, 0xFF82}});
    ASSERT_TRUE(m.call("func_272b"));
    EXPECT_EQ(m.calls(), (Calls{"func_387e", "func_076e"})) << "one VBlank handler ran";
    EXPECT_EQ(m.get8("frame_counter"), 0x00);
    // The reads of vblank_done until the handler sets it follow each other closely: after the
    // timer's wake-up the routine polls, it does not sleep until the next interrupt.
    const std::vector<KitBusAccess>& log = m.bus_log();
    size_t set = 0;
    while (set < log.size() && !(log[set].write && log[set].value == 0x01)) set++;
    ASSERT_LT(set, log.size()) << "the VBlank handler set vblank_done";
    ASSERT_GT(set, 100u) << "polled while the frame ran on";
    // (A sleep would last until the next timer overflow, 4096 cycles on.)
    for (size_t k = 0; k < set; k++) {
        EXPECT_FALSE(log[k].write) << log[k];
        EXPECT_EQ(log[k].value, 0x00) << log[k];
        if (k > 0) {
            EXPECT_LT(log[k].cycle - log[k - 1].cycle, 400u) << log[k];
        }
    }
}

// Pause request -------------------------------------------------------------------------------

TEST(GamePause, start_alone_without_a_screen_move_pauses_the_level_and_the_music) {
    struct Row {
        uint8_t pressed, transition;
    } rows[] = {{0x08, 0x00}, {0x08, 0x04}, {0x09, 0x00}, {0x09, 0x04}, {0x0C, 0x00}, {0x0C, 0x04}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "pad_pressed " << std::hex << +row.pressed << " screen_transition "
                                          << +row.transition);
        KitMachine m(prog);
        m.after_start_up();
        m.set8("pad_pressed", row.pressed);
        m.set8("screen_transition", row.transition);
        m.set8("game_state", 0x04);
        m.set8("sound_command", 0x00);
        m.set8("pause_clear_byte", 0x5A);
        ASSERT_TRUE(m.call("func_2741"));
        bool pause = row.pressed == 0x08 && row.transition == 0x00;
        EXPECT_EQ(m.get8("game_state"), pause ? 0x08 : 0x04);
        EXPECT_EQ(m.get8("sound_command"), pause ? 0x01 : 0x00);
        EXPECT_EQ(m.get8("pause_clear_byte"), pause ? 0x00 : 0x5A);
        EXPECT_EQ(m.get8("pad_pressed"), row.pressed);
        EXPECT_EQ(m.get8("screen_transition"), row.transition);
    }
}

// Save records --------------------------------------------------------------------------------

// The progress the writer copies: progress_block (0x40 bytes) and the five counters in record
// order: collect_count low and high, cleared_count, lives, defeated_count.
struct Progress {
    std::vector<uint8_t> block;
    uint8_t counters[5];
    void put(KitMachine& m) const {
        m.poke(0xA840, block);
        m.set8("collect_count", counters[0]);
        m.set8("collect_count", counters[1], 1);
        m.set8("cleared_count", counters[2]);
        m.set8("lives", counters[3]);
        m.set8("defeated_count", counters[4]);
    }
    // Record bytes 0x00-0x44 in order.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> r(block);
        r.insert(r.end(), counters, counters + 5);
        return r;
    }
};

// Bytes 0x00-0x44 that add up to 0x1234: the check byte keeps the low eight bits.
Progress wrapping_progress() {
    Progress p{std::vector<uint8_t>(0x40, 0x44), {0x99, 0x01, 0x50, 0x05, 0x45}};
    return p;
}

// Cartridge RAM 0xA000-0xA1FF as a pattern that no record byte equals by chance at its place.
void fill_pattern(KitMachine& m) {
    std::vector<uint8_t> ram(0x200);
    for (size_t k = 0; k < ram.size(); k++) ram[k] = (uint8_t)(0x80 ^ (k * 7));
    m.poke(0xA000, ram);
}

TEST(GameSaveWriter, the_chosen_slot_gets_the_progress_and_its_sum_and_nothing_else_changes) {
    Progress progress = wrapping_progress();
    std::vector<uint8_t> record = progress.bytes();
    unsigned total = 0;
    for (uint8_t b : record) total += b;
    ASSERT_EQ(total, 0x1234u);
    unsigned first_0x44 = total - progress.counters[4];
    struct Row {
        uint8_t index;
        uint16_t slot;
    } rows[] = {
        {0, 0xA000},
        {1, 0xA050},
        {2, 0xA0A0},
        {3, 0xA0F0},  // not a slot: 0x50 * 3, running over the end of the slots as the game does
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "save_slot_index " << +row.index);
        KitMachine m(prog);
        m.after_start_up();
        fill_pattern(m);
        progress.put(m);
        m.set8("save_slot_index", row.index);
        std::vector<uint8_t> before = peek_bytes(m, 0xA000, 0x200);
        std::vector<uint8_t> progress_before = peek_bytes(m, 0xA840, 0x40);
        // Every write outside the stack (0xA8F0-0xA8FF under the kit's SP 0xA8FF).
        m.log_bus({{0x8000, 0xA8EF}, {0xA900, 0xFFFF}});
        ASSERT_TRUE(m.call("func_2937"));
        // The record's bytes 0x00-0x44, then the check byte: 0x34 of the sum 0x1234.
        std::vector<uint8_t> expected = before;
        for (size_t k = 0; k < record.size(); k++) expected[row.slot - 0xA000 + k] = record[k];
        expected[row.slot - 0xA000 + 0x45] = 0x34;
        std::vector<uint8_t> after = peek_bytes(m, 0xA000, 0x200);
        for (size_t k = 0; k < after.size(); k++)
            EXPECT_EQ(after[k], expected[k]) << "at " << std::hex << 0xA000 + k;
        EXPECT_EQ(peek_bytes(m, 0xA840, 0x40), progress_before) << "the progress itself is only read";
        // The record is written once, byte by byte from offset 0x00 to the check byte at 0x45.
        std::string expected_writes;
        for (int k = 0; k <= 0x45; k++) {
            char one[16];
            std::snprintf(one, sizeof one, "%04X=%02X ", row.slot + k, k < 0x45 ? record[k] : 0x34);
            expected_writes += one;
        }
        EXPECT_EQ(writes_of(m), expected_writes);
        // The registers at the return.
        EXPECT_EQ(m.t->hl, row.slot + 0x45);
        EXPECT_EQ(m.t->a, 0x34);
        EXPECT_EQ(m.t->b, 0x00);
        EXPECT_EQ(m.t->c, (uint8_t)first_0x44) << "the sum without the fifth counter";
        EXPECT_EQ(m.t->de, 0xA880);
        EXPECT_EQ((int)m.t->f_c, (first_0x44 & 0xFF) + progress.counters[4] > 0xFF ? 1 : 0)
            << "the carry of the last addition";
        EXPECT_EQ((int)m.t->f_z, 0);
    }
}

TEST(GameSaveWriter, a_fresh_slot_of_five_lives_and_nothing_else_gets_the_check_byte_5) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up();
    fill_pattern(m);
    Progress{std::vector<uint8_t>(0x40, 0x00), {0x00, 0x00, 0x00, 0x05, 0x00}}.put(m);
    m.set8("save_slot_index", 1);
    ASSERT_TRUE(m.call("func_2937"));
    EXPECT_EQ(m.peek(0xA050 + 0x43), 0x05);
    EXPECT_EQ(m.peek(0xA050 + 0x45), 0x05);
}

TEST(GameSaveWriter, the_check_passes_a_written_record_and_resets_one_whose_lives_changed) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up();
    // A fresh battery: every record fails the check and becomes the empty record.
    m.fill(0xA000, 0xF0, 0xFF);
    ASSERT_TRUE(m.call("func_28dc"));
    const std::vector<uint8_t> empty = peek_bytes(m, 0xA000, 0x50);
    ASSERT_EQ(empty[0x43], 0x05);
    ASSERT_EQ(empty[0x45], 0x02);
    // The player's progress saved into slot 1 survives the next check, byte for byte.
    Progress progress = wrapping_progress();
    progress.put(m);
    m.set8("save_slot_index", 1);
    ASSERT_TRUE(m.call("func_2937"));
    const std::vector<uint8_t> written = peek_bytes(m, 0xA000, 0xF0);
    ASSERT_TRUE(m.call("func_28dc"));
    EXPECT_EQ(peek_bytes(m, 0xA000, 0xF0), written);
    EXPECT_EQ(peek_bytes(m, 0xA050, 0x45), progress.bytes());
    EXPECT_EQ(peek_bytes(m, 0xA000, 0x50), empty) << "slot 0 stays empty";
    EXPECT_EQ(peek_bytes(m, 0xA0A0, 0x50), empty) << "slot 2 stays empty";
    // One life more in the record without a new sum: the next check resets it.
    m.poke(0xA050 + 0x43, {(uint8_t)(progress.counters[3] + 1)});
    ASSERT_TRUE(m.call("func_28dc"));
    EXPECT_EQ(peek_bytes(m, 0xA050, 0x50), empty);
}

}  // namespace
