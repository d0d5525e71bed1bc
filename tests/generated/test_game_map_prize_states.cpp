// The prize screen's state machine of bank 0x18: the dispatcher 18:4028 and its word table, the
// last states 7 and 8 with the common tail 18:4461, and the figure's sprite base 18:4C41.
// Translated and interpreted in lockstep; the call log gives the handler each state reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

// map_figure_sprite_base (18:4C4D), all values different, and the bytes after it tagged.
const uint8_t kBase[4] = {0x3C, 0x4D, 0x5E, 0x6F};

// The handlers of states 0-11 in table order (10 and 11 are the tail itself).
const char* const kHandler[12] = {"func_18_404f", "func_18_4097", "func_18_40d3", "func_18_412b",
                                  "func_18_4182", "func_18_422a", "func_18_4340", "func_18_4433",
                                  "func_18_4441", "func_18_4444", "func_18_4461", "func_18_4461"};

// Handlers not listed here stand in with a log entry and the jump to the tail; the tail's two
// services and the power-change display are logged returns.
KitCart states_cart() {
    KitCart cart;
    cart.data = {{0x18, 0x4C4D, {kBase[0], kBase[1], kBase[2], kBase[3], 0xA1, 0xA2, 0xA3, 0xA4}}};
    for (const char* h : {"func_18_404f", "func_18_4097", "func_18_40d3", "func_18_412b", "func_18_4182",
                          "func_18_422a", "func_18_4340", "func_18_4444"})
        cart.stand_ins.push_back({h, "jp 0x4461"});
    cart.stand_ins.push_back({"func_18_506d"});
    cart.stand_ins.push_back({"func_3f44"});
    cart.stand_ins.push_back({"func_18_46aa"});
    return cart;
}

// Program k holds the k-th form of every open place of the two listings (a place with fewer
// forms keeps its last).
KitProgram& states_program(int k) {
    static KitProgram progs[3];
    static bool built[3] = {};
    if (!built[k]) {
        EXPECT_TRUE(progs[k].build(states_cart()));
        if (k) progs[k].hold_alternative(k, {"body_18_4028.lst", "body_18_4c41.lst"});
        built[k] = true;
    }
    return progs[k];
}

TEST(MapPrizeStateMachine, each_state_reaches_its_handler_and_ends_in_the_tail_back_in_bank_0x0f) {
    for (int form = 0; form < 2; ++form) {
        for (int state = 0; state < 12; ++state) {
            for (uint8_t counter : {0x00, 0x01, 0x02, 0x03, 0x04, 0xFD}) {
                SCOPED_TRACE("form " + std::to_string(form) + " state " + std::to_string(state) + " counter " +
                             std::to_string(counter));
                KitMachine m(states_program(form));
                // The caller's bank is 0x05 so that the tail's own return to bank 0x0F shows.
                m.after_start_up(0x05);
                m.fill(0xA600, 0x200, 0x00);
                m.set8("map_state_selector", (uint8_t)state);
                m.set8("map_frame_counter", counter);
                m.log_bus({{0xA24E, 0xA24E}});
                ASSERT_TRUE(m.call("func_18_4028"));
                std::vector<std::string> expect;
                const std::string h = kHandler[state];
                if (h != "func_18_4461" && h != "func_18_4441" && h != "func_18_4433") expect.push_back(h);
                if (h == "func_18_4433" && (counter & 0x03) == 0) expect.push_back("func_18_46aa");
                expect.push_back("func_18_506d");
                expect.push_back("func_3f44");
                EXPECT_EQ(m.calls(), expect);
                // current_bank: 0x18 for the far jump, 0x0F by the tail's return, then the caller's.
                std::vector<uint8_t> banks;
                for (const KitBusAccess& a : m.bus_log())
                    if (a.write) banks.push_back(a.value);
                EXPECT_EQ(banks, (std::vector<uint8_t>{0x18, 0x0F, 0x05}));
                EXPECT_EQ(m.get8("map_state_selector"), state);  // no state stores anything here
                EXPECT_EQ(m.get8("map_frame_counter"), counter);
            }
        }
    }
}

TEST(MapPrizeStateMachine, sprite_base_of_each_power_level_keeps_b_and_c) {
    for (int form = 0; form < 3; ++form) {
        for (uint8_t power = 0; power < 4; ++power) {
            SCOPED_TRACE("form " + std::to_string(form) + " power " + std::to_string(power));
            KitMachine m(states_program(form));
            m.after_start_up(0x0F);
            m.set8("player_power", power);
            m.set_registers({{"bc", 0x1357}, {"de", 0xFFFF}, {"hl", 0x0000}});
            m.log_bus({{0x4C4D, 0x4C58}});
            ASSERT_TRUE(m.call("func_18_4c41"));
            EXPECT_EQ(m.target_a, kBase[power]);
            EXPECT_EQ(m.t->bc, 0x1357);
            EXPECT_EQ(m.t->de, power);
            EXPECT_EQ(m.t->hl, 0x4C4D + power);
            // One read of the table, at the power level's byte.
            ASSERT_EQ(m.bus_log().size(), 1u);
            EXPECT_EQ(m.bus_log()[0].address, 0x4C4D + power);
            EXPECT_FALSE(m.bus_log()[0].write);
        }
    }
}

}  // namespace
