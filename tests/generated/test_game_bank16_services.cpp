// The shared object services of bank 0x16: the return to the list entry, the defeat count, the
// per-state table reads, the object creation, the side tests and facing, the speed steps and the
// player and parent position services. Translated and interpreted in lockstep on the synthetic
// cartridge, with the bank-0x16 fixtures (tests/support/bank16_kit.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

using Calls = std::vector<std::string>;

KitProgram& bank16_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(bank16_cart()));
        built = true;
    }
    return prog;
}

// The fixture's object reset, reached through the home far call 0x3AA0 as bank 0x16 reaches it:
// an object of the level object list takes its kind's sprite and starts over; one created by
// another object keeps everything but 0xAF38.
TEST(Bank16Kit, the_object_reset_stand_in_starts_a_list_object_over_and_leaves_a_child) {
    KitProgram& prog = bank16_program();
    for (uint16_t link : {0xAB0E, 0xAD40}) {
        SCOPED_TRACE(link);
        KitMachine m(prog);
        prepare_bank16(m);
        ObjectSlot s;
        s.kind = 0x07, s.link = link, s.status = 2, s.sprite = 0x33;
        set_cur_object(m, s);  // 0xFFDD holds 0x9D, the behaviour bytes 0x9E-0xAE
        m.set8("spawn_template", 0x55, 2);
        ASSERT_TRUE(m.call("func_3aa0"));
        EXPECT_EQ(m.calls(), (Calls{"func_02_463c", "func_02_4240"}));
        EXPECT_EQ(m.get8("engine_stop"), 1);
        EXPECT_EQ(m.bank(), 0x16);
        if (link < 0xAD00) {
            EXPECT_EQ(m.get8("object_sprite"), object_kind_sprite(0, 0x07));
            EXPECT_EQ(m.peek(0xFFDD), 0x9D);
            EXPECT_EQ(kit_peek_n(m, 0xFFDE, 17), std::vector<uint8_t>(17, 0x00));
            EXPECT_EQ(m.get8("spawn_template", 2), 0x00);
        } else {
            EXPECT_EQ(m.get8("object_sprite"), 0x33);
            EXPECT_EQ(m.peek(0xFFDE), 0x9E);
            EXPECT_EQ(m.get8("spawn_template", 2), 0x9D);
        }
    }
}

}  // namespace
