// The player's frame in level play: the order of the twenty player steps and the forced-move
// regime, the horizontal screen clamp, the section lookup, the entrance start, the speed decay,
// the crouch and spin poses and the walk counter, each run in lockstep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

// Frame update ------------------------------------------------------------------------------------

const std::vector<std::string> kSteps = {
    "func_0ff5", "func_1c02", "func_12a2", "func_1416", "func_14a9", "func_1272", "func_160d",
    "func_1093", "func_14fd", "func_1704", "func_16cf", "func_181f", "func_0fc2", "func_14c2",
    "func_118c", "func_31a2", "func_3454", "func_32c4", "func_331f", "func_3252"};

KitCart update_cart() {
    KitCart cart;
    for (const char* name : {"func_3080", "func_1401", "func_10ef"}) cart.stand_ins.push_back({name});
    for (const std::string& name : kSteps) cart.stand_ins.push_back({name});
    return cart;
}

TEST(PlayerFrameUpdate, calls_the_twenty_steps_in_order_or_only_the_forced_move) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(update_cart()));
    std::vector<std::string> normal = {"func_3080", "func_1401"};
    normal.insert(normal.end(), kSteps.begin(), kSteps.end());
    const std::vector<std::string> forced = {"func_3080", "func_1401", "func_10ef"};
    for (int k : {0, 1}) {  // both forms of the regime test
        prog.hold_alternative(k, {"body_0f74.lst"});
        for (uint8_t auto_move : {0x00, 0x03, 0x0F, 0x10, 0x40, 0x50, 0xFF}) {
            SCOPED_TRACE(::testing::Message() << "form " << k + 1 << ", player_auto_move " << std::hex
                                              << (int)auto_move);
            KitMachine m(prog);
            m.after_start_up(0x01);
            m.set8("player_auto_move", auto_move);
            ASSERT_TRUE(m.call("func_0f74"));
            EXPECT_EQ(m.calls(), auto_move >= 0x10 ? forced : normal);
        }
    }
}

// The forced move returns to 0x0FC1, and the update then returns to its caller; the other steps
// return to the call after their own.
TEST(PlayerFrameUpdate, the_steps_are_called_from_their_stated_places) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(update_cart()));
    for (const auto& site : std::vector<std::pair<const char*, uint16_t>>{
             {"func_31a2", 0x0FAE}, {"func_3454", 0x0FB1}, {"func_331f", 0x0FB7}, {"func_3252", 0x0FBA},
             {"func_10ef", 0x0FBE}}) {
        const AsmItem* item = prog.item_at(0, site.second);
        ASSERT_NE(item, nullptr) << site.first;
        ASSERT_EQ(item->bytes.size(), 3u) << site.first;
        EXPECT_EQ(item->bytes[0], 0xCD) << site.first;  // call nn
        EXPECT_EQ(item->bytes[1] | item->bytes[2] << 8, prog.symbol(site.first)) << site.first;
    }
    const AsmItem* last = prog.item_at(0, 0x0FC1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->bytes, std::vector<uint8_t>{0xC9});
}

// Horizontal screen clamp --------------------------------------------------------------------------

struct ClampCase {
    const char* what;
    uint16_t player_x, camera_x, expected_x;
};

TEST(ScreenClamp, keeps_the_screen_x_from_the_edges_by_the_low_bytes) {
    // screen X = (player_x low - camera_x low + 0x60) mod 256
    const std::vector<ClampCase> cases = {
        {"screen X 0x0F: one pixel right", 0x032F, 0x0380, 0x0330},
        {"screen X 0x10: unchanged", 0x0330, 0x0380, 0x0330},
        {"screen X 0x9F: unchanged", 0x03BF, 0x0380, 0x03BF},
        {"screen X 0xA0: unchanged", 0x03C0, 0x0380, 0x03C0},
        {"screen X 0xA5: five pixels left", 0x03C5, 0x0380, 0x03C0},
        {"screen X 0x05: the carry reaches the high byte", 0x02FF, 0x025A, 0x030A},
        {"screen X 0xA5: the borrow reaches the high byte", 0x0302, 0x02BD, 0x02FD},
        {"player low 0x05, camera low 0xF0: screen X 0x75", 0x0305, 0x02F0, 0x0305},
        {"camera high bytes do not count", 0x0105, 0x0EF0, 0x0105},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const ClampCase& c : cases) {
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set16("player_x", c.player_x);
        m.set16("camera_x", c.camera_x);
        ASSERT_TRUE(m.call("func_0fc2")) << c.what;
        EXPECT_EQ(m.get16("player_x"), c.expected_x) << c.what;
        EXPECT_EQ(m.get16("camera_x"), c.camera_x) << c.what;
    }
}

// Section lookup -----------------------------------------------------------------------------------

TEST(SectionLookup, reads_the_section_entry_and_writes_the_mark_and_the_flag) {
    struct Case {
        uint16_t player_y, player_x;
        uint8_t index;  // (Y high with its nibbles swapped) + (X high AND 0x0F), 8 bits
    };
    const std::vector<Case> cases = {
        {0x0210, 0x1380, 0x23}, {0x0000, 0x0000, 0x00}, {0x01FF, 0x0FFF, 0x1F}, {0x0280, 0x0E00, 0x2E},
        {0x1200, 0x0300, 0x24},  // Y high 0x12: nibbles swapped, 0x21 + 3
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "y " << c.player_y << " x " << c.player_x);
        KitMachine m(prog);
        m.after_start_up(0x01);
        for (int n = 0; n < 0x100; n++) m.poke((uint16_t)(0xA900 + n), {(uint8_t)(n ^ 0x5A)});
        m.set16("player_y", c.player_y);
        m.set16("player_x", c.player_x);
        m.set8("section_lookup_mark", 0x00);
        m.set8("palette_flash_timer", 0x77);
        m.set8("frame_update_mode", 0xEE);
        ASSERT_TRUE(m.call("func_0f0e"));
        EXPECT_EQ(m.get8("frame_update_mode"), c.index ^ 0x5A);
        EXPECT_EQ(m.get8("section_lookup_mark"), 0xFF);
        EXPECT_EQ(m.get8("palette_flash_timer"), 0x00);
        EXPECT_EQ(m.t->a, 0x00);  // the camera code goes on with A = 0
    }
}

// Entrance start -----------------------------------------------------------------------------------

constexpr uint8_t kRight = 0x10, kLeft = 0x20, kUp = 0x40, kDown = 0x80;

struct EntranceSetup {
    uint8_t value = 0x03;
    uint8_t pad = 0x00;
    uint8_t x_low = 0x08;
    bool ground = true;
    uint8_t autoscroll = 0x00, camera_low = 0x00;
    uint8_t force = 0x00, lock = 0x00, quiet = 0x00;
};

// Runs the entrance start and checks what taking the entrance `move` (0: none) leaves.
void check_entrance(KitProgram& prog, const EntranceSetup& s, uint8_t move, bool sound, const std::string& what) {
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("player_auto_move", s.value);
    m.set8("pad_held", s.pad);
    m.set16("player_x", (uint16_t)(0x0400 | s.x_low));
    m.set16("player_y", 0x0201);
    m.set8("player_on_ground", s.ground ? 0xFF : 0x00);
    m.set8("autoscroll_mode", s.autoscroll);
    m.set16("camera_x", (uint16_t)(0x0400 | s.camera_low));
    m.set8("conveyor_push", s.force);
    m.set8("screen_lock", s.lock);
    m.set8("main_input_mode", s.quiet);
    m.set8("player_special_pose", 0xFF);
    m.set8("shot_list", 0x01, 0x00);
    m.set8("shot_list", 0x01, 0x10);
    m.set8("player_x_speed", 0xA8);
    m.set8("sfx_request_pulse", 0x00);
    ASSERT_TRUE(m.call("func_118c")) << what;
    bool taken = move != 0;
    EXPECT_EQ(m.get8("player_auto_move"), taken ? move : s.value) << what;
    EXPECT_EQ(m.get8("sfx_request_pulse"), taken && sound ? 0x05 : 0x00) << what;
    EXPECT_EQ(m.get8("player_special_pose"), taken ? 0x00 : 0xFF) << what;
    EXPECT_EQ(m.get8("shot_list", 0x00), taken ? 0x00 : 0x01) << what;
    EXPECT_EQ(m.get8("shot_list", 0x10), taken ? 0x00 : 0x01) << what;
    EXPECT_EQ(m.get8("player_x_speed"), taken ? 0x80 : 0xA8) << what;
    EXPECT_EQ(m.get16("player_y"), move == 0x20 ? 0x01FF : 0x0201) << what;  // two pixels up
    EXPECT_EQ(m.get16("player_x"), (uint16_t)(0x0400 | s.x_low)) << what;
}

TEST(EntranceStart, each_armed_entrance_by_input_alignment_and_ground) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (uint8_t value : {0x00, 0x01, 0x02, 0x03, 0x04, 0x0F})
        for (uint8_t pad : {kDown, kUp, kRight, kLeft})
            for (uint8_t x_low : {0x04, 0x05, 0x0B, 0x0C, 0xF5})
                for (bool ground : {true, false}) {
                    // Down and Up entrances: the input and X low nibble 5 to 11, on the ground or
                    // not; the side entrance: Right (value 3 only) or Left on the ground, anywhere.
                    bool aligned = (x_low & 0x0F) >= 5 && (x_low & 0x0F) <= 11;
                    uint8_t move = 0;
                    if (value == 1 && pad == kDown && aligned) move = 0x10;
                    if (value == 2 && pad == kUp && aligned) move = 0x20;
                    if (value == 3 && pad == kRight && ground) move = 0x30;
                    if (value >= 3 && pad == kLeft && ground) move = 0x40;
                    EntranceSetup s;
                    s.value = value;
                    s.pad = pad;
                    s.x_low = x_low;
                    s.ground = ground;
                    check_entrance(prog, s, move, true,
                                   ::testing::PrintToString(std::vector<int>{value, pad, x_low, ground}));
                }
}

TEST(EntranceStart, autoscroll_force_lock_and_the_silent_right_hand_entrance) {
    struct Case {
        const char* what;
        EntranceSetup s;
        uint8_t move;
        bool sound;
    };
    auto setup = [](uint8_t value, uint8_t pad, bool ground) {
        EntranceSetup s;
        s.value = value;
        s.pad = pad;
        s.ground = ground;
        return s;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, EntranceSetup s, uint8_t move, bool sound = true) {
        cases.push_back({what, s, move, sound});
    };
    EntranceSetup s;
    s = setup(3, kRight, true), s.autoscroll = 1, s.camera_low = 0xAF;
    add("autoscroll, camera 0xAF: Right does nothing", s, 0);
    s.camera_low = 0xB0;
    add("autoscroll, camera 0xB0: Right enters", s, 0x30);
    s = setup(3, kLeft, true), s.autoscroll = 1, s.camera_low = 0xAF;
    add("autoscroll, camera 0xAF: Left still enters", s, 0x40);
    s = setup(3, 0, true), s.autoscroll = 1, s.camera_low = 0xAF, s.force = 1;
    add("autoscroll, camera 0xAF: the right-hand force waits too", s, 0);
    s = setup(3, kRight, true), s.camera_low = 0x10;
    add("no autoscroll: the camera does not count", s, 0x30);
    s = setup(3, 0, false), s.force = 1, s.lock = 1;
    add("force 1: in the air, through the lock, without input", s, 0x30);
    s = setup(3, 0, false), s.force = 0xFF;
    add("force 0xFF: left, in the air, without input", s, 0x40);
    s = setup(0x0F, 0, false), s.force = 0xFF;
    add("force 0xFF with value 0x0F", s, 0x40);
    s = setup(4, 0, true), s.force = 1;
    add("force 1 with value 4: no right-hand part", s, 0);
    s = setup(3, kRight | kLeft, true), s.lock = 1;
    add("lock: Right returns without trying Left", s, 0);
    s = setup(3, kLeft, true), s.lock = 1;
    add("lock: Left still enters", s, 0x40);
    s = setup(3, kRight | kLeft, false), s.force = 0xFF;
    add("Right held in the air: returns before the left-hand part", s, 0);
    s = setup(3, kRight, true), s.quiet = 1;
    add("main_input_mode: the right-hand entrance is silent", s, 0x30, false);
    s = setup(3, 0, false), s.force = 1, s.quiet = 1;
    add("main_input_mode: the forced right-hand entrance is silent", s, 0x30, false);
    s = setup(3, kLeft, true), s.quiet = 1;
    add("main_input_mode: the left-hand entrance sounds", s, 0x40);
    s = setup(1, kDown, true), s.x_low = 0x05, s.quiet = 1;
    add("main_input_mode: the Down entrance sounds", s, 0x10);
    s = setup(2, kUp, true), s.x_low = 0x0B, s.quiet = 1, s.force = 0xFF;
    add("Up entrance: two pixels up; the force does not count", s, 0x20);
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Case& c : cases) check_entrance(prog, c.s, c.move, c.sound, c.what);
}

// Speed decay -------------------------------------------------------------------------------------

TEST(SpeedDecay, four_a_frame_toward_standing) {
    struct Case {
        uint8_t speed;
        std::vector<uint8_t> frames;  // player_x_speed after each call
    };
    const std::vector<Case> cases = {{0x83, {0x80, 0x80}},
                                     {0x84, {0x80}},
                                     {0x86, {0x82, 0x80}},
                                     {0x7F, {0x83, 0x80}},
                                     {0x7C, {0x80}},
                                     {0x7B, {0x7F, 0x83, 0x80}},
                                     {0xC0, {0xBC, 0xB8}},
                                     {0x40, {0x44, 0x48}}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Case& c : cases) {
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("player_on_ground", 0xFF);
        m.set8("block_4c_contact", 0x00);
        m.set8("player_flags", 0x00);
        m.set8("player_x_speed", c.speed);
        for (size_t f = 0; f < c.frames.size(); f++) {
            ASSERT_TRUE(m.call("func_16cf"));
            EXPECT_EQ(m.get8("player_x_speed"), c.frames[f]) << std::hex << (int)c.speed << " frame " << f;
        }
    }
}

TEST(SpeedDecay, in_the_air_only_in_the_0x4c_mode_or_form_bit_1) {
    struct Case {
        const char* what;
        uint8_t ground, mode, flags, expected;
    };
    const std::vector<Case> cases = {
        {"in the air", 0x00, 0x00, 0x00, 0x90},          {"in the air, form bit 0", 0x00, 0x00, 0x01, 0x90},
        {"in the air, forms 0xFD", 0x00, 0x00, 0xFD, 0x90}, {"in the air, 0x4C mode", 0x00, 0xFF, 0x00, 0x8C},
        {"in the air, form bit 1", 0x00, 0x00, 0x02, 0x8C}, {"on the ground", 0xFF, 0x00, 0x00, 0x8C},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Case& c : cases) {
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("player_on_ground", c.ground);
        m.set8("block_4c_contact", c.mode);
        m.set8("player_flags", c.flags);
        m.set8("player_x_speed", 0x90);
        ASSERT_TRUE(m.call("func_16cf")) << c.what;
        EXPECT_EQ(m.get8("player_x_speed"), c.expected) << c.what;
    }
}

// Poses and walk counter ---------------------------------------------------------------------------

TEST(Poses, the_crouch_is_recomputed_every_frame) {
    struct Frame {
        uint8_t pad, ground, special, expected;
    };
    // one player over six frames: the pose ends as soon as a condition goes
    const std::vector<Frame> frames = {
        {kDown, 0xFF, 0x00, 0xFF}, {kDown | kRight, 0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0x00, 0x00},
        {kDown, 0xFF, 0x00, 0xFF}, {kDown, 0x00, 0x00, 0x00},          {kDown, 0xFF, 0x01, 0x00},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("player_special_pose", 0xFF);
    for (size_t f = 0; f < frames.size(); f++) {
        m.set8("pad_held", frames[f].pad);
        m.set8("player_on_ground", frames[f].ground);
        m.set8("special_screen_request", frames[f].special);
        ASSERT_TRUE(m.call("func_14a9"));
        EXPECT_EQ(m.get8("player_special_pose"), frames[f].expected) << "frame " << f;
    }
}

TEST(Poses, the_spin_needs_down_an_odd_power_the_air_and_no_form) {
    struct Case {
        const char* what;
        uint8_t pad, power, ground, flags;
        bool spins;
    };
    const std::vector<Case> cases = {
        {"power 3", kDown, 3, 0x00, 0x00, true},
        {"power 1", kDown, 1, 0x00, 0x00, true},
        {"power 2", kDown, 2, 0x00, 0x00, false},
        {"power 0", kDown, 0, 0x00, 0x00, false},
        {"on the ground", kDown, 3, 0xFF, 0x00, false},
        {"without Down", kUp | kLeft, 3, 0x00, 0x00, false},
        {"form bit 3", kDown, 3, 0x00, 0x08, false},
        {"flags high nibble only", kDown, 3, 0x00, 0xF0, true},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Case& c : cases) {
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("pad_held", c.pad);
        m.set8("player_power", c.power);
        m.set8("player_on_ground", c.ground);
        m.set8("player_flags", c.flags);
        // a spin already running is cleared when a condition goes
        m.set8("player_spin", 0xFF);
        m.set8("sfx_request_pulse", 0x00);
        ASSERT_TRUE(m.call("func_1272")) << c.what;
        EXPECT_EQ(m.get8("player_spin"), c.spins ? 0xFF : 0x00) << c.what;
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0x00) << c.what;
        // from no spin: the sound comes with the first frame only
        m.set8("player_spin", 0x00);
        ASSERT_TRUE(m.call("func_1272")) << c.what;
        EXPECT_EQ(m.get8("player_spin"), c.spins ? 0xFF : 0x00) << c.what;
        EXPECT_EQ(m.get8("sfx_request_pulse"), c.spins ? 0x0E : 0x00) << c.what;
        m.set8("sfx_request_pulse", 0x00);
        ASSERT_TRUE(m.call("func_1272")) << c.what;
        EXPECT_EQ(m.get8("player_spin"), c.spins ? 0xFF : 0x00) << c.what;
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0x00) << c.what;
    }
}

TEST(WalkCounter, steps_by_one_or_two_and_wraps_at_0x0c) {
    struct Case {
        const char* what;
        const char* entry;
        uint8_t b, pad, flags, special, counter, expected;
    };
    const std::vector<Case> cases = {
        {"B held: 2", "func_14d8", 0, 0x02, 0x00, 0x00, 0x03, 0x05},
        {"no B: 1", "func_14d8", 0, 0xFD, 0x00, 0x00, 0x03, 0x04},
        {"0x0B + 2 is 0, not 1", "func_14d8", 0, 0x02, 0x00, 0x00, 0x0B, 0x00},
        {"0x0A + 2 reaches 0x0C: 0", "func_14d8", 0, 0x02, 0x00, 0x00, 0x0A, 0x00},
        {"0x0A + 1", "func_14d8", 0, 0x00, 0x00, 0x00, 0x0A, 0x0B},
        {"0x0B + 1", "func_14d8", 0, 0x00, 0x00, 0x00, 0x0B, 0x00},
        {"a special form: 1 with B held", "func_14d8", 0, 0x02, 0x10, 0x00, 0x03, 0x04},
        {"the special screen: 1 with B held", "func_14d8", 0, 0x02, 0x00, 0x01, 0x03, 0x04},
        {"second entry: B = 1", "func_14e6", 1, 0x02, 0x00, 0x00, 0x07, 0x08},
        {"second entry: B = 3", "func_14e6", 3, 0x00, 0x01, 0x00, 0x07, 0x0A},
        {"second entry: B = 3 on the special screen", "func_14e6", 3, 0x00, 0x00, 0xFF, 0x07, 0x08},
        {"second entry: B = 5 wraps", "func_14e6", 5, 0x00, 0x00, 0x00, 0x07, 0x00},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Case& c : cases) {
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set_registers({{"b", c.b}});
        m.set8("pad_held", c.pad);
        m.set8("player_flags", c.flags);
        m.set8("special_screen_request", c.special);
        m.set8("figure_anim_counter", c.counter);
        ASSERT_TRUE(m.call(c.entry)) << c.what;
        EXPECT_EQ(m.get8("figure_anim_counter"), c.expected) << c.what;
    }
}

}  // namespace
