// Runs of the game from power-on (whole_run_kit.h).
#include "tests/support/whole_run_kit.h"

#include <cstdio>

#include "runtime/state/savestate.h"
#include "tests/support/same_machine.h"

// Drives the two machines of a KitMachine from power-on. The translated one, m.t, supplies the
// trap check and the savestate. The until functions set the buttons and then call frame() until
// their condition holds or the bound runs out, and a failure passes up with the step's name and
// the frame count added. The buttons stay held after a step returns.
bool at_trap(const KitMachine& m) {
    uint16_t pc = m.t->pc;
    return pc < 0x8000 && m.peek(pc) == ASM_TRAP_BYTE;
}

WholeRun::WholeRun(KitMachine& machine) : m(machine) {
    // Both contexts keep a pointer into this object's pad, so the run must stay at its address
    // while the machines use it; hold() then reaches both at once.
    m.each([this](OTContext* c) { c->joypad_lines = pad.lines; });
}

::testing::AssertionResult WholeRun::frame(const std::function<bool()>& stop) {
    uint64_t target = m.frames + 1;
    bool stopped = false;
    ::testing::AssertionResult r = m.run_until(
        [&](const OTContext*) { return m.frames >= target || at_trap(m) || (stop && (stopped = stop())); }, 400000);
    // A trap ends run_until through its own condition, so it is tested before the result.
    if (at_trap(m)) {
        uint16_t sp = m.t->sp;
        char text[120];
        snprintf(text, sizeof text, "unlisted code at %02X:%04X (state %02X, return %04X)", m.bank(), m.t->pc,
                 m.get8("game_state"), m.peek(sp) | m.peek((uint16_t)(sp + 1)) << 8);
        return ::testing::AssertionFailure() << text;
    }
    if (!r) {
        char text[80];
        snprintf(text, sizeof text, " (bank %02X, state %02X)", m.bank(), m.get8("game_state"));
        return r << text;
    }
    if (stopped) return r;
    // A frame cut short by `stop` is not counted and its state not noted.
    frames++;
    uint8_t state = m.get8("game_state");
    if (states.empty() || states.back() != state) states.push_back(state);
    return r;
}

::testing::AssertionResult WholeRun::until_step(const char* what, uint8_t buttons, const std::function<bool()>& stop,
                                                int bound) {
    pad.hold(buttons);
    // `stop` is asked again here after it has ended a frame, so it must give the same answer
    // twice.
    for (int waited = 0; !stop(); waited++) {
        if (waited >= bound) return ::testing::AssertionFailure() << what << ": not done within " << bound << " frames";
        ::testing::AssertionResult r = frame(stop);
        if (!r) return r << " (" << what << ", frame " << frames << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WholeRun::until(const char* what, uint8_t buttons,
                                           const std::function<bool(KitMachine&)>& done, int bound) {
    pad.hold(buttons);
    for (int waited = 0; !done(m); waited++) {
        if (waited >= bound) return ::testing::AssertionFailure() << what << ": not done within " << bound << " frames";
        ::testing::AssertionResult r = frame();
        if (!r) return r << " (" << what << ", frame " << frames << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WholeRun::reload_savestate() {
    std::vector<uint8_t> state;
    if (!ot_context_save_state_buffer(m.t, &state)) return ::testing::AssertionFailure() << "no savestate";
    for (OTContext* c : {m.t, m.i}) {
        OTSavestateStatus status = ot_context_load_state_buffer(c, state.data(), state.size());
        if (status != OT_SAVESTATE_OK) return ::testing::AssertionFailure() << "the savestate did not load: " << status;
        // The load comes first, then the pad is attached again, so the held buttons carry on.
        c->joypad_lines = pad.lines;
    }
    return same_machine(m.t, m.i);
}
