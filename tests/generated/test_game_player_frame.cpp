// The player's frame in level play: the order of the twenty player steps and the forced-move
// regime, the horizontal screen clamp, the section lookup, the entrance start, the speed decay,
// the crouch and spin poses and the walk counter, each run in lockstep; and 300 frames of level
// play with the player's own update and a scripted pad.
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

// Orders of the writes ----------------------------------------------------------------------------

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// The writes of the translated machine at the watched addresses, in order.
Writes writes_of(const KitMachine& m) {
    Writes out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) out.push_back({a.address, a.value});
    return out;
}

TEST(WriteOrder, entrances_poses_and_the_section_lookup_write_in_their_order) {
    struct Case {
        const char* what;
        const char* entry;
        std::vector<std::pair<const char*, uint8_t>> set;
        Writes expected;
    };
    // addresses: player_x_speed 0xA200, player_auto_move 0xA221, player_spin 0xA268,
    // player_special_pose 0xA291, sfx_request_pulse 0xA460, shot bytes 0xA880 and 0xA890,
    // player_y 0xFFC0-0xFFC1, frame_update_mode 0xA28E, section_flag 0xA29B, mark 0xA29E
    const std::vector<Case> cases = {
        {"Down entrance", "func_118c", {{"player_auto_move", 1}, {"pad_held", kDown}},
         {{0xA221, 0x10}, {0xA460, 0x05}, {0xA291, 0x00}, {0xA880, 0x00}, {0xA890, 0x00}, {0xA200, 0x80}}},
        {"Up entrance", "func_118c", {{"player_auto_move", 2}, {"pad_held", kUp}},
         {{0xA221, 0x20}, {0xFFC0, 0xFF}, {0xFFC1, 0x01}, {0xA460, 0x05}, {0xA291, 0x00}, {0xA880, 0x00},
          {0xA890, 0x00}, {0xA200, 0x80}}},
        {"right-hand entrance: the sound last", "func_118c", {{"player_auto_move", 3}, {"pad_held", kRight}},
         {{0xA221, 0x30}, {0xA291, 0x00}, {0xA880, 0x00}, {0xA890, 0x00}, {0xA200, 0x80}, {0xA460, 0x05}}},
        {"left-hand entrance", "func_118c", {{"player_auto_move", 3}, {"pad_held", kLeft}},
         {{0xA221, 0x40}, {0xA460, 0x05}, {0xA291, 0x00}, {0xA880, 0x00}, {0xA890, 0x00}, {0xA200, 0x80}}},
        {"crouch: cleared, then set", "func_14a9", {{"pad_held", kDown}}, {{0xA291, 0x00}, {0xA291, 0xFF}}},
        {"spin start: the sound, then the pose", "func_1272", {{"pad_held", kDown}, {"player_on_ground", 0}},
         {{0xA460, 0x0E}, {0xA268, 0xFF}}},
        {"section lookup", "func_0f0e", {}, {{0xA29E, 0xFF}, {0xA28E, 0x5A ^ 0x23}, {0xA29B, 0x00}}},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Case& c : cases) {
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set16("player_x", 0x1308);
        m.set16("player_y", 0x0201);
        m.set8("player_on_ground", 0xFF);
        m.set8("player_power", 0x03);
        m.set8("player_flags", 0x00);
        m.set8("player_spin", 0x00);
        m.set8("special_screen_request", 0x00);
        m.set8("autoscroll_mode", 0x00);
        m.set8("conveyor_push", 0x00);
        m.set8("screen_lock", 0x00);
        m.set8("main_input_mode", 0x00);
        m.poke(0xA923, {0x5A ^ 0x23});
        for (const auto& v : c.set) m.set8(v.first, v.second);
        m.log_bus({{0xA200, 0xA200}, {0xA221, 0xA221}, {0xA268, 0xA268}, {0xA28E, 0xA28E}, {0xA291, 0xA291},
                   {0xA29B, 0xA29B}, {0xA29E, 0xA29E}, {0xA460, 0xA460}, {0xA880, 0xA880}, {0xA890, 0xA890},
                   {0xFFC0, 0xFFC1}});
        ASSERT_TRUE(m.call(c.entry)) << c.what;
        EXPECT_EQ(writes_of(m), c.expected) << c.what;
    }
}

// Level play with the player's own update --------------------------------------------------------

// The update with all its steps (looking up and down among them) and the contact scan run
// translated; the joypad read (the test scripts pad_held and pad_pressed), the camera (held
// still, so the screen clamp keeps the player within a fixed stretch), the map streaming, the
// object engine and the other services of the frame are stand-ins.
KitCart play_cart() {
    KitCart cart;
    cart.header.min_banks = 4;
    for (const char* name :
         {"func_2080", "func_1fd5", "func_208c", "func_20a7", "func_0afe", "func_387e", "func_076e", "func_2c64",
          "func_087c", "func_0b2d", "func_2065", "func_2d0d", "func_2c85", "func_3756", "func_2a5b", "func_02_4000",
          "func_2d02", "func_2741", "func_315f", "func_2c6f", "func_2c7a", "func_3738", "func_2c10", "func_200f"})
        cart.stand_ins.push_back({name});
    // The call log stays on its page of work RAM (0xDE00), a block row far below the player: the
    // contact scan reads the object slots, which must stay empty.
    // The step tables: one pixel left a frame below a speed of 0x80, none up to 0x87, one right
    // above (the index is the speed plus the frame counter's low three bits).
    std::vector<uint8_t> steps(0x200);
    for (size_t n = 0; n < steps.size(); n++) steps[n] = (n & 0xFF) < 0x80 ? 0xFF : (n & 0xFF) < 0x88 ? 0x00 : 0x01;
    // The normal air motion table: one pixel up at the rising indices 0x19-0x4B, one down below.
    std::vector<uint8_t> air(0x4C);
    for (size_t n = 0; n < air.size(); n++) air[n] = n >= 0x19 ? 0xFF : 0x01;
    cart.data = {{0x00, 0x1A02, steps}, {0x00, 0x18B2, air}};
    return cart;
}

constexpr uint8_t kA = 0x01;

TEST(PlayerPlay, walk_stop_jump_crouch_and_a_side_entrance_both_ways_for_300_frames_in_lockstep) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(play_cart()));
    for (uint16_t entry : {0x0F74, 0x0FC2, 0x118C, 0x1272, 0x14A9, 0x14D8, 0x14E6, 0x16CF, 0x05D8, 0x1401, 0x1C02,
                           0x12A2, 0x1416, 0x1093, 0x1704, 0x181F, 0x14C2, 0x10EF, 0x32C4, 0x0FF5, 0x160D, 0x14FD,
                           0x31A2, 0x3454, 0x331F, 0x3252, 0x3080, 0x2D80, 0x2EE0})
        ASSERT_TRUE(prog.listed.count({0, entry})) << std::hex << entry;
    KitMachine m(prog);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    // Open space over a floor of solid blocks (row 0x12, under the feet of a player at y 0x0104)
    // and, one row up, a side entrance one block wide at column 0x19 (level x 0x0190-0x019F).
    m.fill(0xB000, 0x3000, 0x60);
    m.fill(0xB000 + 0x12 * 0x100, 0x100, 0x10);
    m.poke(0xB000 + 0x11 * 0x100 + 0x19, {0x0C});
    m.fill((uint16_t)prog.symbol("object_slots"), 0x200, 0x00);  // no objects to touch
    // The camera stays at x 0x0180: screen X = player_x low - 0x20, kept in 0x10..0xA0 by the
    // clamp, so player_x in 0x0130..0x01C0.
    m.set16("camera_x", 0x0180);
    m.set16("player_x", 0x0128);  // screen X 0x08: the first frame's clamp moves it to 0x10
    m.set16("player_y", 0x0104);
    m.set8("player_x_speed", 0x80);
    m.set8("player_on_ground", 0xFF);
    m.set8("player_jump_step", 0x00);
    m.set8("player_power", 0x00);
    m.set8("player_flags", 0x00);
    m.set8("player_auto_move", 0x00);
    m.set8("figure_anim_counter", 0x05);
    m.set16("frame_timer", 0x0000);
    m.set8("level_mode", 0x00);
    m.set8("demo_flags", 0x00);
    m.set8("pad_held", 0x00);
    m.set8("pad_pressed", 0x00);
    m.set8("game_state", 0x04);

    struct Script {
        int first, last;
        uint8_t held, pressed;
    };
    const std::vector<Script> script = {
        {0, 4, 0x00, 0x00},      {5, 34, kRight, 0x00},         {35, 54, 0x00, 0x00},
        {55, 55, kA, kA},        {56, 79, kA, 0x00},            {80, 104, 0x00, 0x00},
        {105, 119, kDown, 0x00}, {120, 134, kDown | kRight, 0x00}, {135, 209, kRight, 0x00},
        {210, 299, kLeft, 0x00}};
    struct Seen {
        uint16_t x, y;
        uint8_t speed, pose, auto_move, counter, sound, ground;
        bool forced;
    };
    std::vector<Seen> seen;
    for (int frame = 0; frame < 300; frame++) {
        for (const Script& s : script)
            if (frame >= s.first && frame <= s.last) {
                m.set8("pad_held", s.held);
                m.set8("pad_pressed", s.pressed);
            }
        m.set8("sfx_request_pulse", 0x00);
        m.poke(0xA25C, {0xFF});  // the frame routine clears it just before the player update
        m.clear_calls();
        ASSERT_TRUE(m.run_frames(1)) << "frame " << frame;
        ASSERT_EQ(m.get8("game_state"), 0x04) << "frame " << frame;
        // one frame routine, with its player update
        ASSERT_EQ(m.call_count("func_087c"), 1) << "frame " << frame;
        ASSERT_EQ(m.peek(0xA25C), 0x00) << "frame " << frame;
        // a forced move was running when the frame began
        bool forced = (seen.empty() ? 0x00 : seen.back().auto_move) >= 0x10;
        seen.push_back({m.get16("player_x"), m.get16("player_y"), m.get8("player_x_speed"),
                        m.get8("player_special_pose"), m.get8("player_auto_move"), m.get8("figure_anim_counter"),
                        m.get8("sfx_request_pulse"), m.get8("player_on_ground"), forced});
    }
    for (int f = 0; f < 300; f++) {
        const Seen& s = seen[f];
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        // The jump: A newly pressed while standing still starts the slow jump 0x30; the in-air
        // motion counts it to 0x2F in the same frame, and A held keeps the rise whole. Indices
        // 0x2F-0x19 rise a pixel a frame (23 frames), the lower ones fall a pixel a frame; the
        // ground test finds the floor again once the feet are back at y 0x0104.
        uint16_t y = 0x0104;
        if (f >= 55 && f <= 77) y = (uint16_t)(0x0104 - (f - 54));
        if (f >= 78 && f <= 100) y = (uint16_t)(0x0104 - 23 + (f - 77));
        EXPECT_EQ(s.y, y);
        EXPECT_EQ(s.ground, f >= 55 && f <= 100 ? 0x00 : 0xFF);
        // the walk counter steps by one every frame, in normal and forced frames alike, and
        // wraps at 0x0C
        EXPECT_EQ(s.counter, (0x05 + f + 1) % 0x0C);
        if (!s.forced) {  // the clamp ran
            EXPECT_GE(s.x, 0x0130);
            EXPECT_LE(s.x, 0x01C0);
        }
    }
    EXPECT_EQ(seen[0].x, 0x0130);
    // Walking right, then released: the speed decays to standing and the player stops.
    EXPECT_GT(seen[34].x, seen[5].x);
    EXPECT_GT(seen[34].speed, 0x87);
    for (int f = 35; f < 55; f++) {  // 4 a frame; within 3 of standing, standing at once
        uint8_t before = seen[f - 1].speed;
        EXPECT_EQ(seen[f].speed, (before & 0xFC) == 0x80 ? 0x80 : before - 4) << "frame " << f;
    }
    EXPECT_EQ(seen[54].speed, 0x80);
    EXPECT_EQ(seen[54].x, seen[51].x);
    // Straight up and down, with the jump's sound.
    EXPECT_EQ(seen[55].sound, 0x01);
    for (int f = 55; f <= 104; f++) EXPECT_EQ(seen[f].x, seen[54].x) << "frame " << f;
    // Crouching with Down: Right does nothing meanwhile.
    for (int f = 105; f < 135; f++) {
        EXPECT_EQ(seen[f].pose, 0xFF) << "frame " << f;
        EXPECT_EQ(seen[f].x, seen[54].x) << "frame " << f;
        EXPECT_EQ(seen[f].speed, 0x80) << "frame " << f;
    }
    EXPECT_EQ(seen[135].pose, 0x00);
    // Each way, the wall arms the side entrance and the held direction takes it: the move value,
    // sound 5, speed 0x80, then two pixels a frame through the wall with the horizontal input idle,
    // until both wall points are clear.
    auto check_entrance_run = [&](int from, int to, uint8_t move, int step) {
        int taken = -1;
        for (int f = from; f < to && taken < 0; f++)
            if (seen[f].auto_move == move) taken = f;
        ASSERT_GE(taken, 0) << "move " << std::hex << (int)move;
        EXPECT_FALSE(seen[taken].forced);
        EXPECT_EQ(seen[taken].sound, 0x05);
        EXPECT_EQ(seen[taken].speed, 0x80);
        int f = taken + 1;
        for (; f < to && seen[f].forced; f++) {
            EXPECT_EQ(seen[f].x, (uint16_t)(seen[f - 1].x + step)) << "frame " << f;
            EXPECT_EQ(seen[f].speed, 0x80) << "frame " << f;  // the held direction does not count
        }
        int last = f - 1;
        ASSERT_GT(last, taken);
        EXPECT_EQ(seen[last].auto_move, 0x00);
        for (int g = taken + 1; g < last; g++) EXPECT_EQ(seen[g].auto_move, move) << "frame " << g;
        // the left wall point (x + 3) and the right one (x + 0x0C) both out of 0x0190-0x019F
        auto clear = [](uint16_t x) { return x + 3 >= 0x01A0 || x + 0x0C < 0x0190; };
        EXPECT_TRUE(clear(seen[last].x)) << std::hex << seen[last].x;
        EXPECT_FALSE(clear(seen[last - 1].x)) << std::hex << seen[last - 1].x;
        for (int g = last + 1; g < to; g++) EXPECT_FALSE(seen[g].forced) << "frame " << g;
    };
    check_entrance_run(135, 210, 0x30, 2);
    check_entrance_run(210, 300, 0x40, -2);
    EXPECT_GT(seen[209].x, 0x01A0);
    EXPECT_LT(seen[299].x, 0x0190);
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
}

}  // namespace
