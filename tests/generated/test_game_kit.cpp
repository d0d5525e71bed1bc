// The routine test kit itself: stand-ins log their calls in order and keep every register, a
// test's routine runs from the trampoline in lockstep, and test data appears in its ROM bank.
#include <gtest/gtest.h>

#include "runtime/core/bus.h"
#include "tests/support/game_kit.h"

namespace {

KitCart kit_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_1fd5"}, {"func_208c"}, {"func_0c_49cd", "ld a,0x5a\nret"}};
    cart.listings = {R"(
.section 00:3f00
func_3f00:
        ld bc,0x1234
        scf
        call func_1fd5          ; keeps BC and the carry
        jr nc,.wrong
        call func_208c
        call func_1fd5
        ld a,b
        ld (0xc000),a
        ld a,0x0c
        ld (ROM_BANK),a
        call func_0c_49cd
        ld (0xc001),a
        ld a,0x05
        ld (ROM_BANK),a
        ld a,(0x4321)           ; the test's data in bank 0x05
        ld (0xc002),a
.wrong:
        ret
)"};
    cart.data = {{0x05, 0x4321, {0x77}}};
    return cart;
}

TEST(GameKit, a_routine_runs_from_the_trampoline_and_its_stand_ins_log_in_order) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(kit_cart()));
    KitMachine m(prog);
    m.after_start_up();
    m.clear_calls();
    ASSERT_TRUE(m.call("func_3f00"));
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_1fd5", "func_208c", "func_1fd5", "func_0c_49cd"}));
    EXPECT_EQ(m.call_count("func_1fd5"), 2);
    EXPECT_EQ(m.peek(0xC000), 0x12);
    EXPECT_EQ(m.peek(0xC001), 0x5A);
    EXPECT_EQ(m.peek(0xC002), 0x77);
    EXPECT_EQ(m.bank(), 0x05);
    EXPECT_EQ(m.t->sp, 0xA8FF);
    m.clear_calls();
    EXPECT_TRUE(m.calls().empty());
}

TEST(GameKit, a_stand_in_replaces_a_listed_game_routine) {
    // func_05d8 is a listed game routine: the stand-in's bytes take its place in the test's
    // cartridge, and the translated machine runs them in the interpreter.
    KitCart cart;
    cart.stand_ins = {{"func_05d8", "ld a,0x33\nret"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up();
    ASSERT_TRUE(m.call("func_05d8"));
    EXPECT_EQ(m.t->a, 0x33);
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_05d8"});
    EXPECT_FALSE(prog.listed.count({0, 0x05D8}));
    EXPECT_TRUE(prog.listed.count({0, 0x0028}));
}

TEST(GameKit, a_stand_in_over_the_tests_own_listing_is_refused) {
    KitCart cart;
    cart.stand_ins = {{"func_3f01"}};
    cart.listings = {".section 00:3f00\nfunc_3f00:\n        ld a,0x01\n        ret\n"};
    KitProgram prog;
    ::testing::AssertionResult built = prog.build(cart);
    ASSERT_FALSE(built);
    EXPECT_NE(std::string(built.message()).find("kit:listing1"), std::string::npos) << built.message();
}

TEST(GameKit, the_game_listings_run_translated_without_fallback) {
    // rst 0x28 of the home bank with a table in the test's routine: the jump-table routine is a
    // listed game routine, so it must run translated.
    KitCart cart;
    cart.stand_ins = {{"func_05d8"}, {"func_27b2"}};
    cart.listings = {R"(
.section 00:3f00
func_3f00:
        ld a,0x01
        rst 0x28
        .dw func_05d8, func_27b2
)"};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up();
    ASSERT_TRUE(m.call("func_3f00"));
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_27b2"});
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    EXPECT_TRUE(prog.listed.count({0, 0x0028}));
    EXPECT_FALSE(prog.listed.count({0, 0x3F00}));
}

TEST(GameKit, a_listing_fault_names_the_test_listing) {
    KitCart cart;
    cart.listings = {".section 00:3f00\nfunc_3f00:\n        ld a,(no_such_name)\n        ret\n"};
    KitProgram prog;
    ::testing::AssertionResult built = prog.build(cart);
    ASSERT_FALSE(built);
    EXPECT_NE(std::string(built.message()).find("kit:listing1"), std::string::npos) << built.message();
}

}  // namespace
