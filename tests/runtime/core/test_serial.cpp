// Serial port transfer timing and the standard-output sink's test verdict.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/timer.h"

namespace {

// Checks the serial port on a bare context that has only an I/O array, a configuration and a sink.
// A transfer starts with a write to SC, runs with ot_serial_tick, and on completion hands the byte
// to the sink and raises interrupt bit 3. The timing tests collect the bytes in this global, which
// each new SerialMachine empties. The verdict tests feed otrt_serial_stdout instead, whose window
// and flag are also global and must be reset before each check.
std::vector<uint8_t> g_sent;
void record_byte(OTContext*, uint8_t byte) { g_sent.push_back(byte); }

// The context points into the object's own io array, so a copy would still use the registers of
// the original; each test builds its machine in place. The 129 entries cover 0xFF00 to 0xFF80, and
// reg must stay within that range.
struct SerialMachine {
    OTContext ctx{};
    uint8_t io[129]{};
    SerialMachine(int model, uint8_t compatibility, uint8_t serial_enabled) {
        ctx.io = io;
        ctx.config.model = model;
        ctx.config.mk2_compatibility_mode = compatibility;
        ctx.config.serial_enabled = serial_enabled;
        ctx.callbacks.serial_sink = record_byte;
        g_sent.clear();
    }
    uint8_t& reg(uint16_t address) { return io[address - 0xFF00]; }
};

// The window and the flag outlive a test, so text from an earlier one could complete or fake a
// verdict here.
void reset_verdict() {
    std::memset(otrt_serial_verdict_window, 0, sizeof otrt_serial_verdict_window);
    otrt_serial_verdict_seen = 0;
}

// Calls the sink directly for each character, without a transfer, and returns what reached
// standard output.
std::string send_to_stdout(const std::string& text) {
    SerialMachine m(0, 0, 1);
    testing::internal::CaptureStdout();
    for (char c : text) otrt_serial_stdout(&m.ctx, (uint8_t)c);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Serial, internal_clock_transfer_completes_after_its_transfer_time) {
    // SC is stored with its unused bits set: 0x81 becomes 0xFF on mk1, but 0xFD on native mk2,
    // where bit 1 selects the fast clock and keeps its value. A transfer completes only with
    // serial enabled and both the start bit and the internal clock bit set.
    struct Case {
        const char* name;
        int model;
        uint8_t compatibility;
        uint8_t enabled;
        uint8_t sc;
        uint8_t stored_sc;
        uint32_t cycles;  // 0: never completes
    };
    const Case cases[] = {
        {"mk1 normal", 0, 0, 1, 0x81, 0xFF, 4096},
        {"mk1 ignores the fast bit", 0, 0, 1, 0x83, 0xFF, 4096},
        {"mk2 native fast", 1, 0, 1, 0x83, 0xFF, 128},
        {"mk2 native normal", 1, 0, 1, 0x81, 0xFD, 4096},
        {"mk2 compatibility ignores the fast bit", 1, 1, 1, 0x83, 0xFF, 4096},
        {"external clock", 0, 0, 1, 0x80, 0xFE, 0},
        {"external clock mk2", 1, 0, 1, 0x82, 0xFE, 0},
        {"serial disabled", 0, 0, 0, 0x81, 0xFF, 0},
        {"no start bit", 0, 0, 1, 0x01, 0x7F, 0},
    };
    for (const Case& c : cases) {
        SerialMachine m(c.model, c.compatibility, c.enabled);
        m.reg(0xFF01) = 0x5A;
        ot_serial_write_sc(&m.ctx, c.sc);
        EXPECT_EQ(m.reg(0xFF02), c.stored_sc) << c.name;
        // Stops one cycle short, so the single-cycle tick below must be the one that completes.
        // For 4096 that is 4095 cycles: 341 pieces of 12 and one of 3.
        uint32_t run = c.cycles ? c.cycles - 1 : 100000;
        // Uneven pieces, as the time advance delivers them.
        for (uint32_t done = 0; done < run;) {
            uint32_t step = std::min<uint32_t>(run - done, 12);
            ot_serial_tick(&m.ctx, step);
            done += step;
        }
        EXPECT_EQ(m.reg(0xFF0F) & 0x08, 0) << c.name << ": early";
        EXPECT_EQ(m.reg(0xFF01), 0x5A) << c.name;
        if (!c.cycles) {
            EXPECT_TRUE(g_sent.empty()) << c.name;
            continue;
        }
        ot_serial_tick(&m.ctx, 1);
        EXPECT_EQ(m.reg(0xFF0F) & 0x08, 0x08) << c.name;
        // No partner is connected, so the received byte is all ones. The start bit also clears: a
        // stored 0xFD becomes 0x7D.
        EXPECT_EQ(m.reg(0xFF01), 0xFF) << c.name;
        EXPECT_EQ(m.reg(0xFF02), c.stored_sc & 0x7F) << c.name;
        EXPECT_EQ(m.ctx.serial_active, 0) << c.name;
        EXPECT_EQ(g_sent, std::vector<uint8_t>{0x5A}) << c.name;
    }
}

TEST(Serial, a_long_tick_completes_once) {
    SerialMachine m(0, 0, 1);
    ot_serial_write_sc(&m.ctx, 0x81);
    // This is more than 24 transfer times in one call, but the transfer ends with its first
    // completion and the second tick finds nothing active.
    ot_serial_tick(&m.ctx, 100000);
    ot_serial_tick(&m.ctx, 100000);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST(Serial, sc_write_abandons_a_transfer_in_flight) {
    SerialMachine m(0, 0, 1);
    ot_serial_write_sc(&m.ctx, 0x81);
    ot_serial_tick(&m.ctx, 4000);
    ot_serial_write_sc(&m.ctx, 0x81);  // starts over
    ot_serial_tick(&m.ctx, 4000);
    EXPECT_TRUE(g_sent.empty());
    // 4000 + 96 makes the 4096 cycles counted from the second write; the 4000 before it are lost.
    ot_serial_tick(&m.ctx, 96);
    EXPECT_EQ(g_sent.size(), 1u);

    ot_serial_write_sc(&m.ctx, 0x81);
    ot_serial_tick(&m.ctx, 100);
    ot_serial_write_sc(&m.ctx, 0x01);  // stop bit cleared: nothing completes
    ot_serial_tick(&m.ctx, 100000);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST(Serial, completion_without_a_sink_still_raises_the_interrupt) {
    SerialMachine m(0, 0, 1);
    // The sink is optional: the interrupt must not depend on it.
    m.ctx.callbacks.serial_sink = nullptr;
    ot_serial_write_sc(&m.ctx, 0x81);
    ot_serial_tick(&m.ctx, 4096);
    EXPECT_EQ(m.reg(0xFF0F) & 0x08, 0x08);
}

TEST(Serial, stdout_sink_reports_a_verdict_at_the_end_of_the_output) {
    // The last six characters must be exactly "Passed" or "Failed", with matching case. Text
    // before the word does not matter, and a cut-off word gives no verdict.
    struct Case {
        const char* text;
        bool verdict;
    };
    const Case cases[] = {
        {"Passed", true},
        {"cpu_instrs\n\nAll tests Passed", true},
        {"Failed", true},
        {"01:ok 02:Failed", true},
        {"Pass", false},
        {"passed", false},
        {"Passe", false},
        {"", false},
    };
    for (const Case& c : cases) {
        reset_verdict();
        EXPECT_EQ(send_to_stdout(c.text), c.text);
        EXPECT_EQ(otrt_serial_verdict_seen, c.verdict ? 1 : 0) << c.text;
    }
}

TEST(Serial, verdict_stays_set_after_more_output) {
    reset_verdict();
    send_to_stdout("Passed\nmore text after it");
    EXPECT_EQ(otrt_serial_verdict_seen, 1);
    // The window slides along and holds the last six characters, while the flag stays set once
    // raised.
    EXPECT_EQ(std::memcmp(otrt_serial_verdict_window, "ter it", 6), 0);
}

TEST(Serial, transfer_through_the_stdout_sink_sends_the_byte) {
    reset_verdict();
    SerialMachine m(0, 0, 1);
    m.ctx.callbacks.serial_sink = otrt_serial_stdout;
    testing::internal::CaptureStdout();
    for (char c : std::string("Failed")) {
        // Completion leaves 0xFF in the data register and clears the start bit, so both registers
        // are written again for each character.
        m.reg(0xFF01) = (uint8_t)c;
        ot_serial_write_sc(&m.ctx, 0x81);
        ot_serial_tick(&m.ctx, 4096);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed");
    EXPECT_EQ(otrt_serial_verdict_seen, 1);
}
