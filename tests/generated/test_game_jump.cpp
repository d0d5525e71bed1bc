// The player's vertical motion: the float of the special forms, the jump start and the in-air
// motion, each run in lockstep, and together frame by frame in the order of the player update.
// The three air motion tables are the test's own: each entry tells its table and index, and a
// few entries hold chosen bytes for the displacement rule. The head test is a stand-in that
// answers as the test row says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

// A new press sets kA in both the held and the pressed byte. A button kept down from an earlier
// frame is set in the held byte alone, and this difference separates many of the rows below.
constexpr uint8_t kA = 0x01, kUp = 0x40, kDown = 0x80;  // pad_held / pad_pressed bits
// plain_player puts this value in sfx_request_pulse, so finding it after a call means no sound was
// requested. Zero could not serve here, because a jump with Down held can write 0x00 as its last
// request.
constexpr uint8_t kNone = 0x77;                          // a value no routine here writes

// The head test's answer: block at kHeadBlock, carry from bit 0 of kHeadCarry.
constexpr uint16_t kHeadBlock = 0xDD00, kHeadCarry = 0xDD01;

// Table t (0 normal, 1 the 0x4C mode, 2 a special form), index i: 1 + i + 0x50 t, all moves down
// and all different. The normal table holds the chosen bytes at 0x10-0x15 and 0x3A.
constexpr uint16_t kTables[3] = {0x18B2, 0x18FE, 0x194A};
// The chosen bytes sit in the falling part of the table, where the air motion makes no head test,
// so the plain displacement shows without a clamp at the top.
constexpr uint8_t kChosenIndex = 0x10;
const std::vector<uint8_t> kChosen = {0x00, 0x7F, 0x80, 0xEF, 0xF0, 0xFF};
constexpr uint8_t kRisingUpIndex = 0x3A;  // 0xF0: a rising entry that moves up 16

// A table has 0x4C entries, exactly the distance between the addresses in kTables (0x18B2 + 0x4C =
// 0x18FE), so a longer one would run into the next. The last index, 0x4B, is also the highest
// starting index. Table 2 ends in 1 + 0x4B + 0xA0 = 0xEC, still below 0xF0, so its entries keep
// moving down.
std::vector<uint8_t> table_bytes(int t) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 0x4C; i++) bytes.push_back((uint8_t)(1 + i + 0x50 * t));
    if (t == 0) {
        // Only the normal table is altered. Index 0x10 therefore holds 0x00 in table 0, 0x61 in
        // table 1 and 0xB1 in table 2, and the rows that stop there can tell which table was read.
        for (size_t k = 0; k < kChosen.size(); k++) bytes[kChosenIndex + k] = kChosen[k];
        bytes[kRisingUpIndex] = 0xF0;
    }
    return bytes;
}

// The known meaning of a table byte: 0x00-0xEF move down by the byte, 0xF0-0xFF move up by
// 0x100 minus the byte.
int displacement(uint8_t byte) { return byte < 0xF0 ? byte : -(0x100 - byte); }

// The index is the one after the count-down, not the one the test stored before the call, and it
// must be below 0x4C.
int entry_move(int table, int index) { return displacement(table_bytes(table)[index]); }

// The program is built on the first request and shared by the tests in this file; each test makes
// its own KitMachine from it. The build is checked with EXPECT_TRUE because ASSERT_TRUE cannot be
// used in a function that returns a value. The flag is set after the first attempt whatever its
// result, so the build is not repeated.
KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart;
        // The carry byte has to be read first: rra moves its bit 0 into the carry, and the loads
        // and the store after it leave the flags alone, so the carry reaches ret intact. func_1996
        // has no body of its own here and matters only for its entry in the call log.
        cart.stand_ins = {{"func_1e01", "ld a,(0xDD01)\nrra\nld a,(0xDD00)\nld (looked_up_block),a\nret"},
                          {"func_1996"}};
        for (int t = 0; t < 3; t++) cart.data.push_back({0x00, kTables[t], table_bytes(t)});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

// A player in the air, nothing special, no buttons.
void plain_player(KitMachine& m) {
    m.after_start_up(0x01);
    // The jump index and player_y are not among these names. A test that depends on them has to
    // set them after this function.
    for (const char* name : {"player_flags", "block_4c_contact", "player_power", "player_hold_timer",
                             "special_screen_request", "power_action_timer", "jump_cut_disabled",
                             "player_on_ground", "pad_held", "pad_pressed", "pose_timer", "float_frames_left"})
        m.set8(name, 0x00);
    // A speed of 0x80 lies within 0x48 to 0xBF, the range that does not by itself turn a short
    // jump into a full one.
    m.set8("player_x_speed", 0x80);
    // The rising mark, player_auto_move, power_action_armed and player_saved_y get values that
    // differ from what the routines are expected to write, so both a missing write and an unwanted
    // one show up. For example, a jump leaves 0xFF in player_rising and a refused trigger on the
    // ground can leave 0x00, while 0x55 means untouched.
    m.set8("player_rising", 0x55);
    m.set8("player_auto_move", 0x05);
    m.set8("sfx_request_pulse", kNone);
    m.set8("jump_start_mark", 0x00);
    m.set8("power_action_armed", 0x66);
    m.set16("player_saved_y", 0xBEEF);
    m.set8("looked_up_block", 0x00);
    // The two bytes go to neighbouring addresses, the block to 0xDD00 and the carry byte to
    // 0xDD01. run_head_case overwrites both in the same order.
    m.poke(kHeadBlock, {0x60, 0x00});  // no hit
    m.clear_calls();
}

// The bytes written to a variable since the bus log began watching it, in order.
std::vector<uint8_t> writes_to(const KitMachine& m, const std::string& name) {
    std::vector<uint8_t> values;
    // The log holds reads as well as writes, so both the direction and the address are checked.
    // The result has meaning only if watch was called for the same variable before the routine
    // ran.
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && a.address == program().symbol(name)) values.push_back(a.value);
    return values;
}

// Both ends of the logged range are included, so one address given twice covers a single byte. The
// callers start the log once their starting values are in place.
void watch(KitMachine& m, const std::string& name) {
    uint16_t address = program().symbol(name);
    m.log_bus({{address, address}});
}

void buttons(KitMachine& m, uint8_t held, uint8_t pressed) {
    m.set8("pad_held", held);
    m.set8("pad_pressed", pressed);
}

// Displacement ------------------------------------------------------------------------------------

TEST(AirMotion, table_bytes_move_down_0_to_239_and_up_16_to_1_across_the_high_byte) {
    for (size_t k = 0; k < kChosen.size(); k++) {
        uint8_t byte = kChosen[k];
        // The two heights force a change of the high byte in each direction: 0x01F0 + 0x7F =
        // 0x026F carries into it, and 0x0108 - 0x10 = 0x00F8 borrows from it.
        for (uint16_t y : {0x01F0, 0x0108}) {
            KitMachine m(program());
            plain_player(m);
            // The routine counts the index down before it reads the table, so the stored index is
            // one above the wanted entry: 0x11 applies entry 0x10.
            m.set8("player_jump_step", (uint8_t)(kChosenIndex + k + 1));  // falling: no head test
            m.set16("player_y", y);
            ASSERT_TRUE(m.call("func_14fd"));
            EXPECT_EQ(m.get8("player_jump_step"), kChosenIndex + k);
            EXPECT_EQ(m.get16("player_y"), (uint16_t)(y + displacement(byte))) << std::hex << "byte " << (int)byte
                                                                                 << " from " << y;
            EXPECT_EQ(m.get16("player_saved_y"), y);
            EXPECT_TRUE(m.calls().empty());
        }
    }
    // The rule written out for its edge bytes.
    EXPECT_EQ(displacement(0x00), 0);
    EXPECT_EQ(displacement(0x7F), 127);
    // This is where the rule parts from a signed byte, which would read 0x80 as 128 up. The
    // direction changes only at 0xF0.
    EXPECT_EQ(displacement(0x80), 128);
    EXPECT_EQ(displacement(0xEF), 239);
    EXPECT_EQ(displacement(0xF0), -16);
    EXPECT_EQ(displacement(0xFF), -1);
}

// Trajectory: float, jump start, in-air motion, frame by frame --------------------------------------

struct Frame {
    uint8_t held, pressed;
    uint8_t step_after;  // player_jump_step after the frame
    // In the rows below the entry equals step_after, because the index is counted down before the
    // look-up. It is still listed separately, so the index and the movement are checked
    // independently.
    int table, entry;    // the entry applied to player_y
    bool head_test;
};

// These values are stored once, before the first frame. Later frames continue from what the
// routines left in memory, so a row with several frames also checks the state carried between
// them.
struct TrajectoryCase {
    const char* what;
    uint8_t flags, mode, on_ground, step, cut_disabled;
    std::vector<Frame> frames;
};

void run_trajectory(const TrajectoryCase& c) {
    SCOPED_TRACE(c.what);
    KitMachine m(program());
    plain_player(m);
    m.set8("player_flags", c.flags);
    m.set8("block_4c_contact", c.mode);
    m.set8("player_on_ground", c.on_ground);
    m.set8("player_jump_step", c.step);
    m.set8("jump_cut_disabled", c.cut_disabled);
    // The expected height is kept here as a running sum in 16 bits, as the game variable is. In
    // the full jump the first frame adds entry 0x4A, which is 0x4B, giving 0x01CB, and the second
    // adds 0x4A, giving 0x0215.
    uint16_t y = 0x0180;
    m.set16("player_y", y);
    for (size_t n = 0; n < c.frames.size(); n++) {
        const Frame& f = c.frames[n];
        // The buttons are stored again for each frame because a press must count as new in one
        // frame only, while the held bit may go on.
        buttons(m, f.held, f.pressed);
        m.clear_calls();
        // The order matters: the air motion comes last and so already counts down an index that
        // the float or the jump start set in the same frame. A full jump starts at 0x4B and ends
        // its first frame at 0x4A. No ground test runs here, so after a jump start
        // player_on_ground stays clear.
        ASSERT_TRUE(m.call("func_0ff5"));
        ASSERT_TRUE(m.call("func_160d"));
        ASSERT_TRUE(m.call("func_14fd"));
        y = (uint16_t)(y + entry_move(f.table, f.entry));
        EXPECT_EQ(m.get8("player_jump_step"), f.step_after) << c.what << ", frame " << n;
        EXPECT_EQ(m.get16("player_y"), y) << c.what << ", frame " << n;
        // The whole call list is compared, so this also shows that func_1996, which belongs to a
        // head hit, was not called.
        EXPECT_EQ(m.calls(), f.head_test ? std::vector<std::string>{"func_1e01"} : std::vector<std::string>{})
            << c.what << ", frame " << n;
    }
}

// Letting go of A cuts a high index, so the full jump goes from 0x49 straight to 0x20; an index
// already at 0x20 simply counts on to 0x1F. In the normal form, counting from 0x31 to 0x30 skips
// on to 0x18, whereas a short jump that starts at 0x30 counts to 0x2F. The special form has no
// such skip. Its row leaves A up, since holding it would let the float raise the index, and sets
// jump_cut_disabled.
const std::vector<TrajectoryCase> kTrajectories = {
        TrajectoryCase{"full jump from the ground, Up held, then A let go",
                       0x00, 0x00, 0xFF, 0x00, 0x00,
                       {{kA | kUp, kA, 0x4A, 0, 0x4A, true}, {kA, 0, 0x49, 0, 0x49, true},
                        {0, 0, 0x20, 0, 0x20, true}, {0, 0, 0x1F, 0, 0x1F, true}, {0, 0, 0x1E, 0, 0x1E, true}}},
        TrajectoryCase{"short jump from the ground", 0x00, 0x00, 0xFF, 0x00, 0x00,
                       {{kA, kA, 0x2F, 0, 0x2F, true}, {kA, 0, 0x2E, 0, 0x2E, true}}},
        TrajectoryCase{"slow jump in the 0x4C mode", 0x00, 0x01, 0xFF, 0x00, 0x00,
                       {{kA, kA, 0x47, 1, 0x47, true}}},
        TrajectoryCase{"normal form: 0x31 to 0x30 to 0x18, no head test", 0x00, 0x00, 0x00, 0x31, 0x00,
                       {{kA, 0, 0x18, 0, 0x18, false}, {kA, 0, 0x17, 0, 0x17, false}}},
        TrajectoryCase{"special form: 0x31 to 0x2F", 0x10, 0x00, 0x00, 0x31, 0x01,
                       {{0, 0, 0x2F, 2, 0x2F, true}}},
        TrajectoryCase{"index 0 stays", 0x00, 0x00, 0x00, 0x00, 0x00,
                       {{0, 0, 0x00, 0, 0x00, false}, {kA, 0, 0x00, 0, 0x00, false}}},
        TrajectoryCase{"A let go at 0x21", 0x00, 0x00, 0x00, 0x21, 0x00, {{0, 0, 0x20, 0, 0x20, true}}},
        TrajectoryCase{"A let go at 0x20: no cut", 0x00, 0x00, 0x00, 0x20, 0x00, {{0, 0, 0x1F, 0, 0x1F, true}}},
        TrajectoryCase{"A let go with jump_cut_disabled", 0x00, 0x00, 0x00, 0x40, 0x01,
                       {{0, 0, 0x3F, 0, 0x3F, true}}},
        TrajectoryCase{"the 0x4C mode's table", 0x00, 0x01, 0x00, 0x11, 0x00, {{0, 0, 0x10, 1, 0x10, false}}},
        TrajectoryCase{"the special table wins over the 0x4C mode", 0x04, 0x01, 0x00, 0x11, 0x00,
                       {{0, 0, 0x10, 2, 0x10, false}}},
        TrajectoryCase{"any flag bit picks the special table", 0x80, 0x00, 0x00, 0x11, 0x00,
                       {{0, 0, 0x10, 2, 0x10, false}}}};

TEST(JumpFrames, float_jump_start_and_air_motion_apply_the_entry_of_the_counted_down_index) {
    for (const TrajectoryCase& c : kTrajectories) run_trajectory(c);
}

// Power-2 action pose --------------------------------------------------------------------------------

TEST(AirMotion, the_action_timer_suspends_the_motion_unless_flags_bit_1_is_set) {
    struct Row {
        uint8_t flags, timer, timer_after;
        bool moves;
    };
    // While the timer runs, the frame is spent counting it down, and this includes the frame that
    // takes it from 1 to 0. With flags bit 1 set the timer is left at 3 and the player moves. A
    // timer of 0 stays 0 and does not hold up the motion.
    for (const Row& r : {Row{0x00, 3, 2, false}, Row{0x01, 1, 0, false}, Row{0x02, 3, 3, true},
                         Row{0x00, 0, 0, true}}) {
        KitMachine m(program());
        plain_player(m);
        m.set8("player_flags", r.flags);
        m.set8("power_action_timer", r.timer);
        m.set8("player_jump_step", 0x0A);
        m.set16("player_y", 0x0180);
        ASSERT_TRUE(m.call("func_14fd"));
        // Any flag selects table 2. Of the flagged rows only 0x02 moves: entry 0x09 there is 0xAA,
        // so the height goes from 0x0180 to 0x022A.
        int table = r.flags ? 2 : 0;
        EXPECT_EQ(m.get8("power_action_timer"), r.timer_after);
        EXPECT_EQ(m.get8("player_jump_step"), r.moves ? 0x09 : 0x0A) << (int)r.flags;
        EXPECT_EQ(m.get16("player_y"), r.moves ? 0x0180 + entry_move(table, 0x09) : 0x0180) << (int)r.flags;
        // The old height is saved only in a frame that moves the player; a suspended frame leaves
        // the marker in place.
        EXPECT_EQ(m.get16("player_saved_y"), r.moves ? 0x0180 : 0xBEEF) << (int)r.flags;
    }
}

TEST(AirMotion, a_player_on_the_ground_is_not_moved) {
    KitMachine m(program());
    plain_player(m);
    m.set8("player_on_ground", 0xFF);
    // A is not held, so if the motion ran at all, a cut or a count-down would change this index.
    m.set8("player_jump_step", 0x40);
    m.set16("player_y", 0x0180);
    ASSERT_TRUE(m.call("func_14fd"));
    EXPECT_EQ(m.get8("player_jump_step"), 0x40);
    EXPECT_EQ(m.get16("player_y"), 0x0180);
    EXPECT_EQ(m.get16("player_saved_y"), 0xBEEF);
}

// Head test -----------------------------------------------------------------------------------------

struct HeadCase {
    const char* what;
    uint8_t flags, mode, carry, block;
    // The sound and the entrance value are listed for hits and misses alike. A miss must leave the
    // starting values, kNone and 0x05.
    uint8_t sound, auto_move;  // after the frame
};

void run_head_case(const HeadCase& c) {
    SCOPED_TRACE(c.what);
    KitMachine m(program());
    plain_player(m);
    m.set8("player_flags", c.flags);
    m.set8("block_4c_contact", c.mode);
    // The index counts down to 0x40, well inside the rising part where the head test runs. A is
    // held below so that the jump is not cut first.
    m.set8("player_jump_step", 0x41);
    // A nonzero float budget is needed to see that a hit takes it away and a miss does not.
    m.set8("float_frames_left", 0x20);
    m.set16("player_y", 0x0180);
    m.poke(kHeadBlock, {c.block, c.carry});
    buttons(m, kA, 0);
    watch(m, "player_auto_move");
    ASSERT_TRUE(m.call("func_14fd"));
    // A flag takes precedence over the 0x4C mode, as in the trajectory rows. The table matters
    // only without a hit: entry 0x40 is 0x41 in table 0 and 0xE1 in table 2.
    int table = c.flags ? 2 : c.mode ? 1 : 0;
    if (c.carry) {
        // On a hit the table entry is not applied: the height stays and the index jumps to 0x18,
        // the same place where a full normal jump begins to fall.
        EXPECT_EQ(m.get16("player_y"), 0x0180) << c.what;
        EXPECT_EQ(m.get8("player_jump_step"), 0x18) << c.what;
        EXPECT_EQ(m.get8("float_frames_left"), 0x00) << c.what;
        EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_1e01", "func_1996"})) << c.what;
    } else {
        EXPECT_EQ(m.get16("player_y"), 0x0180 + entry_move(table, 0x40)) << c.what;
        EXPECT_EQ(m.get8("player_jump_step"), 0x40) << c.what;
        EXPECT_EQ(m.get8("float_frames_left"), 0x20) << c.what;
        EXPECT_EQ(m.calls(), std::vector<std::string>{"func_1e01"}) << c.what;
    }
    EXPECT_EQ(m.get8("sfx_request_pulse"), c.sound) << c.what;
    EXPECT_EQ(m.get8("player_auto_move"), c.auto_move) << c.what;
    // A hit clears the entrance first and then arms it for the Up entrance blocks.
    std::vector<uint8_t> arming;
    if (c.carry) arming.push_back(0x00);
    if (c.carry && c.auto_move == 0x02) arming.push_back(0x02);
    // The final value alone could not show the clearing write, since 0x02 replaces it at once, so
    // the sequence is compared. Without a hit it must be empty.
    EXPECT_EQ(writes_to(m, "player_auto_move"), arming) << c.what;
}

// Blocks 0x09 and 0x0C bracket the two that arm the entrance, and 0x8A shows that the top bit of
// the block number is not ignored. The sound depends on the low four flag bits and the 0x4C mode,
// so flag 0x10 keeps the plain sound although it selects the special table.
const std::vector<HeadCase> kHeadCases = {HeadCase{"plain form", 0x00, 0x00, 1, 0x20, 0x02, 0x00},
                      HeadCase{"block 0x0A arms the Up entrance", 0x00, 0x00, 1, 0x0A, 0x02, 0x02},
                      HeadCase{"block 0x0B arms the Up entrance", 0x00, 0x00, 1, 0x0B, 0x02, 0x02},
                      HeadCase{"block 0x09", 0x00, 0x00, 1, 0x09, 0x02, 0x00},
                      HeadCase{"block 0x0C", 0x00, 0x00, 1, 0x0C, 0x02, 0x00},
                      HeadCase{"block 0x8A", 0x00, 0x00, 1, 0x8A, 0x02, 0x00},
                      HeadCase{"a form: no sound", 0x04, 0x00, 1, 0x0B, kNone, 0x02},
                      HeadCase{"flags outside the form bits: sound", 0x10, 0x00, 1, 0x20, 0x02, 0x00},
                      HeadCase{"the 0x4C mode: no sound", 0x00, 0x01, 1, 0x20, kNone, 0x00},
                      HeadCase{"no hit", 0x00, 0x00, 0, 0x0A, kNone, 0x05},
                      HeadCase{"no hit, special form", 0x02, 0x00, 0, 0x20, kNone, 0x05}};

TEST(AirMotion, a_solid_block_over_a_rising_player_starts_the_fall) {
    for (const HeadCase& c : kHeadCases) run_head_case(c);
}

TEST(AirMotion, without_a_hit_a_rising_player_above_the_top_ends_at_y_0_and_a_falling_one_stays) {
    struct Row {
        uint8_t step;
        uint16_t y_after;
        bool head_test;
    };
    // Entry 0x3A moves up 16 while rising; entry 0x14 moves up 16 while falling.
    for (const Row& r : {Row{kRisingUpIndex + 1, 0x0000, true}, Row{0x15, 0xFFF8, false}}) {
        KitMachine m(program());
        plain_player(m);
        m.set8("player_jump_step", r.step);
        m.set16("player_y", 0x0008);
        // With A up, the rising row would be cut to a lower index and never reach entry 0x3A.
        buttons(m, kA, 0);
        ASSERT_TRUE(m.call("func_14fd"));
        EXPECT_EQ(m.get8("player_jump_step"), r.step - 1);
        // This checks the test's own tables: both rows add the same entry to 0x0008 and wrap to
        // 0xFFF8. The different final heights therefore come from rising or falling, not from the
        // data.
        EXPECT_EQ((uint16_t)(0x0008 + entry_move(0, r.step - 1)), 0xFFF8);
        EXPECT_EQ(m.get16("player_y"), r.y_after) << (int)r.step;
        EXPECT_EQ(m.calls().size(), r.head_test ? 1u : 0u);
    }
}

// Jump start ----------------------------------------------------------------------------------------

struct StartCase {
    const char* what;
    uint8_t power, on_ground, mode, hold, special, flags, held, pressed, speed;
    bool jumps;
    uint8_t step;                       // after a jump
    // A jump writes 0x01 first and may then replace it. Form bit 1 gives 0x03, the other form bits
    // give 0x12, and the 0x4C mode without a form gives 0x03. Down then writes 0x00, except with
    // power 2.
    std::vector<uint8_t> sound_writes;  // in order; the last is the request left
};

void run_start_case(const StartCase& c) {
    SCOPED_TRACE(c.what);
    KitMachine m(program());
    plain_player(m);
    m.set8("player_power", c.power);
    m.set8("player_on_ground", c.on_ground);
    m.set8("block_4c_contact", c.mode);
    m.set8("player_hold_timer", c.hold);
    m.set8("special_screen_request", c.special);
    m.set8("player_flags", c.flags);
    m.set8("player_x_speed", c.speed);
    // 0x05 is none of the starting indexes 0x30, 0x48 and 0x4B, so an unchanged value proves that
    // no jump began.
    m.set8("player_jump_step", 0x05);
    buttons(m, c.held, c.pressed);
    watch(m, "sfx_request_pulse");
    ASSERT_TRUE(m.call("func_160d"));
    uint8_t sound = c.sound_writes.empty() ? kNone : c.sound_writes.back();
    EXPECT_EQ(m.get8("sfx_request_pulse"), sound) << c.what;
    // The stored byte shows only the last request, so the log is needed to check the ones it
    // replaced.
    EXPECT_EQ(writes_to(m, "sfx_request_pulse"), c.sound_writes) << c.what;
    if (c.jumps) {
        EXPECT_EQ(m.get8("player_jump_step"), c.step) << c.what;
        EXPECT_EQ(m.get8("player_rising"), 0xFF) << c.what;
        EXPECT_EQ(m.get8("player_on_ground"), 0x00) << c.what;
        EXPECT_EQ(m.get8("power_action_armed"), 0x00) << c.what;
        EXPECT_EQ(m.get8("jump_start_mark"), 0x01) << c.what;
    } else {
        EXPECT_EQ(m.get8("player_jump_step"), 0x05) << c.what;
        // On the ground the rising mark is cleared before the trigger is looked at.
        bool cleared = c.hold == 0 && c.on_ground;
        // The hold timer stops the routine before the mark is cleared, but the special screen
        // stops it afterwards. Both rows stand on the ground without jumping, yet the first keeps
        // 0x55 and the second ends at 0x00.
        EXPECT_EQ(m.get8("player_rising"), cleared ? 0x00 : 0x55) << c.what;
        EXPECT_EQ(m.get8("player_on_ground"), c.on_ground) << c.what;
        EXPECT_EQ(m.get8("power_action_armed"), 0x66) << c.what;
        EXPECT_EQ(m.get8("jump_start_mark"), 0x00) << c.what;
    }
}

// This must stay above kStartCases, which copies it while being initialised; objects in one source
// file are initialised in the order of their definitions.
const std::vector<uint8_t> kNoSound;

// Power 2 needs only A held, while the other powers need a new press. The index is 0x4B with power
// 2, with Up, or at a speed below 0x48 or from 0xC0 up; the remaining rows get 0x48 in the 0x4C
// mode and 0x30 outside it. The 0x4C mode also allows a jump in the air. Rows on both sides of
// each speed limit fix the exact boundary.
const std::vector<StartCase> kStartCases = {
        // what                          pow  gnd   mode hold scr  flags held         pressed speed
        StartCase{"new press, standing", 0, 0xFF, 0, 0, 0, 0x00, kA, kA, 0x80, true, 0x30, {0x01}},
        StartCase{"held only", 0, 0xFF, 0, 0, 0, 0x00, kA, 0, 0x80, false, 0, kNoSound},
        StartCase{"power 1, new press", 1, 0xFF, 0, 0, 0, 0x00, kA, kA, 0x80, true, 0x30, {0x01}},
        StartCase{"power 3, held only", 3, 0xFF, 0, 0, 0, 0x00, kA, 0, 0x80, false, 0, kNoSound},
        StartCase{"power 2, held only: full jump", 2, 0xFF, 0, 0, 0, 0x00, kA, 0, 0x80, true, 0x4B, {0x01}},
        StartCase{"power 2, pressed but not held", 2, 0xFF, 0, 0, 0, 0x00, 0, kA, 0x80, false, 0, kNoSound},
        StartCase{"hold timer", 0, 0xFF, 0, 1, 0, 0x00, kA, kA, 0x80, false, 0, kNoSound},
        StartCase{"special screen", 0, 0xFF, 0, 0, 1, 0x00, kA, kA, 0x80, false, 0, kNoSound},
        StartCase{"in the air", 0, 0x00, 0, 0, 0, 0x00, kA, kA, 0x80, false, 0, kNoSound},
        StartCase{"in the air, 0x4C mode", 0, 0x00, 1, 0, 0, 0x00, kA, kA, 0x80, true, 0x48, {0x01, 0x03}},
        StartCase{"0x4C mode, standing", 0, 0xFF, 1, 0, 0, 0x00, kA, kA, 0x80, true, 0x48, {0x01, 0x03}},
        StartCase{"0x4C mode, Up", 0, 0xFF, 1, 0, 0, 0x00, kA | kUp, kA, 0x80, true, 0x4B, {0x01, 0x03}},
        StartCase{"speed 0x47", 0, 0xFF, 0, 0, 0, 0x00, kA, kA, 0x47, true, 0x4B, {0x01}},
        StartCase{"speed 0x48", 0, 0xFF, 0, 0, 0, 0x00, kA, kA, 0x48, true, 0x30, {0x01}},
        StartCase{"speed 0xBF", 0, 0xFF, 0, 0, 0, 0x00, kA, kA, 0xBF, true, 0x30, {0x01}},
        StartCase{"speed 0xC0", 0, 0xFF, 0, 0, 0, 0x00, kA, kA, 0xC0, true, 0x4B, {0x01}},
        StartCase{"Up held", 0, 0xFF, 0, 0, 0, 0x00, kA | kUp, kA, 0x80, true, 0x4B, {0x01}},
        StartCase{"power 2 in the 0x4C mode", 2, 0xFF, 1, 0, 0, 0x00, kA, 0, 0x80, true, 0x4B, {0x01, 0x03}},
        StartCase{"form bit 1", 0, 0xFF, 0, 0, 0, 0x02, kA, kA, 0x80, true, 0x30, {0x01, 0x03}},
        StartCase{"form bit 0", 0, 0xFF, 0, 0, 0, 0x01, kA, kA, 0x80, true, 0x30, {0x01, 0x12}},
        StartCase{"form bit 2", 0, 0xFF, 0, 0, 0, 0x04, kA, kA, 0x80, true, 0x30, {0x01, 0x12}},
        StartCase{"form bit 3", 0, 0xFF, 0, 0, 0, 0x08, kA, kA, 0x80, true, 0x30, {0x01, 0x12}},
        StartCase{"form bits 1 and 3", 0, 0xFF, 0, 0, 0, 0x0A, kA, kA, 0x80, true, 0x30, {0x01, 0x03}},
        StartCase{"form bit 0 over the 0x4C mode", 0, 0xFF, 1, 0, 0, 0x01, kA, kA, 0x80, true, 0x48, {0x01, 0x12}},
        StartCase{"flags outside the form bits", 0, 0xFF, 0, 0, 0, 0x10, kA, kA, 0x80, true, 0x30, {0x01}},
        StartCase{"flags outside the form bits, 0x4C mode", 0, 0xFF, 1, 0, 0, 0x10, kA, kA, 0x80, true, 0x48,
                  {0x01, 0x03}},
        StartCase{"Down: silent", 0, 0xFF, 0, 0, 0, 0x00, kA | kDown, kA, 0x80, true, 0x30, {0x01, 0x00}},
        StartCase{"Down, form bit 1: silent", 0, 0xFF, 0, 0, 0, 0x02, kA | kDown, kA, 0x80, true, 0x30,
                  {0x01, 0x03, 0x00}},
        StartCase{"Down, power 2: not silent", 2, 0xFF, 0, 0, 0, 0x00, kA | kDown, 0, 0x80, true, 0x4B, {0x01}},
        StartCase{"Down, power 2, form bit 0", 2, 0xFF, 0, 0, 0, 0x01, kA | kDown, 0, 0x80, true, 0x4B,
                  {0x01, 0x12}}};

TEST(JumpStart, chooses_trigger_sound_and_starting_index) {
    for (const StartCase& c : kStartCases) run_start_case(c);
}

TEST(JumpStart, with_power_2_holding_a_starts_a_new_jump_on_every_frame_on_the_ground) {
    KitMachine m(program());
    plain_player(m);
    m.set8("player_power", 2);
    buttons(m, kA, 0);
    for (uint8_t step : {0x00, 0x10, 0x3C}) {
        // The jump start clears this mark, so it has to be set again in each pass for the next
        // jump to be possible.
        m.set8("player_on_ground", 0xFF);  // the ground test found the floor
        m.set8("player_jump_step", step);
        ASSERT_TRUE(m.call("func_160d"));
        EXPECT_EQ(m.get8("player_jump_step"), 0x4B) << (int)step;
        EXPECT_EQ(m.get8("player_on_ground"), 0x00);
    }
    // player_on_ground is not set here: the last pass of the loop has left it at 0, which is what
    // puts the player in the air.
    m.set8("player_jump_step", 0x3C);  // in the air: no new jump
    ASSERT_TRUE(m.call("func_160d"));
    EXPECT_EQ(m.get8("player_jump_step"), 0x3C);
}

// Float -----------------------------------------------------------------------------------------------

struct FloatCase {
    const char* what;
    uint8_t flags, on_ground, held, pressed, special, step, left, pose;
    // Each of these is compared even when it should not change, so a form that touches another
    // form's budget or pose timer fails its row.
    uint8_t step_after, sound, left_after, pose_after;
};

void run_float_case(const FloatCase& c) {
    SCOPED_TRACE(c.what);
    KitMachine m(program());
    plain_player(m);
    m.set8("player_flags", c.flags);
    m.set8("player_on_ground", c.on_ground);
    m.set8("special_screen_request", c.special);
    m.set8("player_jump_step", c.step);
    m.set8("float_frames_left", c.left);
    m.set8("pose_timer", c.pose);
    buttons(m, c.held, c.pressed);
    ASSERT_TRUE(m.call("func_0ff5"));
    EXPECT_EQ(m.get8("player_jump_step"), c.step_after) << c.what;
    EXPECT_EQ(m.get8("sfx_request_pulse"), c.sound) << c.what;
    EXPECT_EQ(m.get8("float_frames_left"), c.left_after) << c.what;
    EXPECT_EQ(m.get8("pose_timer"), c.pose_after) << c.what;
}

constexpr uint8_t G = 0xFF;  // on the ground

// Bit 0 adds 4 below 0x48, and the forms that add 2 do so below 0x4A. From 0x47 or 0x49 the result
// is 0x4B, the last entry of a table, so the caps keep the index inside it. A flap instead sets
// 0x34 outright, works on the ground too, and starts a pose of 8 only if none is running. Bit 3
// uses up its budget even at the cap.
const std::vector<FloatCase> kFloatCases = {
        // what                           flags gnd held pressed scr  step left pose -> step sound left pose
        FloatCase{"no form", 0x00, 0, kA, kA, 0, 0x40, 9, 0, 0x40, kNone, 9, 0},
        FloatCase{"special screen", 0x01, 0, kA, kA, 1, 0x40, 9, 0, 0x40, kNone, 9, 0},
        FloatCase{"bit 0, new press", 0x01, 0, kA, kA, 0, 0x40, 9, 0, 0x44, 0x12, 9, 0},
        FloatCase{"bit 0, held", 0x01, 0, kA, 0, 0, 0x40, 9, 0, 0x44, kNone, 9, 0},
        FloatCase{"bit 0 below the cap", 0x01, 0, kA, 0, 0, 0x47, 9, 0, 0x4B, kNone, 9, 0},
        FloatCase{"bit 0 at the cap 0x48", 0x01, 0, kA, kA, 0, 0x48, 9, 0, 0x48, 0x12, 9, 0},
        FloatCase{"bit 0 on the ground", 0x01, G, kA, kA, 0, 0x40, 9, 0, 0x40, kNone, 9, 0},
        FloatCase{"bit 0, A not held", 0x01, 0, 0, 0, 0, 0x40, 9, 0, 0x40, kNone, 9, 0},
        FloatCase{"bit 0 over bit 1", 0x03, 0, kA, kA, 0, 0x40, 9, 0, 0x44, 0x12, 9, 0},
        FloatCase{"bit 0 over bit 3", 0x09, G, 0, 0, 0, 0x40, 9, 0, 0x40, kNone, 9, 0},
        FloatCase{"bit 1 flap on the ground", 0x02, G, kA, kA, 0, 0x10, 9, 0, 0x34, 0x03, 9, 8},
        FloatCase{"bit 1 flap, pose running", 0x02, 0, kA, kA, 0, 0x10, 9, 3, 0x34, kNone, 9, 3},
        FloatCase{"bit 1, held only", 0x02, 0, kA, 0, 0, 0x10, 9, 0, 0x10, kNone, 9, 0},
        FloatCase{"bit 1 over bit 3", 0x0A, G, kA, kA, 0, 0x10, 9, 0, 0x34, 0x03, 9, 8},
        FloatCase{"bit 3 on the ground refills", 0x08, G, 0, 0, 0, 0x40, 5, 0, 0x40, kNone, 0x32, 0},
        FloatCase{"bit 3, A let go", 0x08, 0, 0, 0, 0, 0x40, 0x20, 0, 0x40, kNone, 0x00, 0},
        FloatCase{"bit 3, held", 0x08, 0, kA, kA, 0, 0x40, 0x20, 0, 0x42, kNone, 0x1F, 0},
        FloatCase{"bit 3 below the cap", 0x08, 0, kA, 0, 0, 0x49, 0x20, 0, 0x4B, kNone, 0x1F, 0},
        FloatCase{"bit 3 at the cap 0x4A", 0x08, 0, kA, 0, 0, 0x4A, 0x20, 0, 0x4A, kNone, 0x1F, 0},
        FloatCase{"bit 3, budget spent", 0x08, 0, kA, 0, 0, 0x40, 0x00, 0, 0x40, kNone, 0x00, 0},
        FloatCase{"bit 3 over bit 2", 0x0C, 0, kA, kA, 0, 0x40, 0x20, 0, 0x42, kNone, 0x1F, 0},
        FloatCase{"bit 2, new press", 0x04, 0, kA, kA, 0, 0x40, 9, 0, 0x42, 0x12, 9, 0},
        FloatCase{"bit 2 below the cap", 0x04, 0, kA, 0, 0, 0x49, 9, 0, 0x4B, kNone, 9, 0},
        FloatCase{"bit 2 at the cap 0x4A", 0x04, 0, kA, 0, 0, 0x4A, 9, 0, 0x4A, kNone, 9, 0},
        FloatCase{"bit 2 on the ground", 0x04, G, kA, kA, 0, 0x40, 9, 0, 0x40, kNone, 9, 0},
        FloatCase{"bit 2, A not held", 0x04, 0, 0, 0, 0, 0x40, 9, 0, 0x40, kNone, 9, 0},
        FloatCase{"other bits, new press", 0x30, 0, kA, kA, 0, 0x40, 9, 0, 0x42, 0x12, 9, 0}};

TEST(Float, raises_the_index_by_form_bit_0_over_1_over_3_over_the_rest) {
    for (const FloatCase& c : kFloatCases) run_float_case(c);
}

TEST(Float, bit_3_floats_0x32_frames_per_stay_on_the_ground_and_one_release_ends_it) {
    KitMachine m(program());
    plain_player(m);
    m.set8("player_flags", 0x08);
    // Storing 0x10 anew in each call keeps the index away from the cap, so a result other than
    // 0x12 means that the float did not act.
    auto frame = [&](uint8_t on_ground, uint8_t held) {
        m.set8("player_on_ground", on_ground);
        m.set8("player_jump_step", 0x10);
        buttons(m, held, 0);
        EXPECT_TRUE(m.call("func_0ff5"));
        return m.get8("player_jump_step") == 0x12;
    };
    // A frame on the ground fills the budget to 0x32; without it the count below would start from
    // the 0 that plain_player stores.
    frame(G, 0);
    int raised = 0;
    // There are 64 frames in the air but a budget of 50, so the last 14 also show that a spent
    // budget stays at 0 and does not wrap round.
    for (int n = 0; n < 0x40; n++) raised += frame(0, kA);
    EXPECT_EQ(raised, 0x32);

    frame(G, 0);
    EXPECT_TRUE(frame(0, kA));
    // Letting go empties the budget although only one of its 50 frames was used.
    EXPECT_FALSE(frame(0, 0));
    EXPECT_FALSE(frame(0, kA));  // ended until the next touch-down
    // The refill happens on the ground even while A is held, so no release is needed before the
    // next float.
    frame(G, kA);
    EXPECT_TRUE(frame(0, kA));
}

}  // namespace
