// The routine test kit for game code: a synthetic cartridge built from the game listings plus a
// test's own small listings (stand-in services, data in ROM banks), and a machine that runs it
// translated and interpreted side by side, comparing the whole machine after every instruction.
// tests/README.md shows how a test uses it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/context.h"
#include "tools/asm/asm.h"

// The listing files of the game (generated/bank*/*.lst), sorted.
std::vector<std::string> kit_game_listings();

// A service that the code under test calls, replaced by a few instructions at its address.
// The stand-in runs in the interpreter (the product never lists it), the game code translated.
// A stand-in may cover a listed game routine: the game's bytes under it give way.
struct KitStandIn {
    std::string name;           // entry name that states the address: func_1fd5, func_0c_49cd, ...
    std::string code = "ret";   // instructions after the log entry, one per line; names usable
    bool logged = true;         // call the log routine first (4 bytes at the address in all)
};

// What a test adds to the game listings.
struct KitCart {
    std::vector<KitStandIn> stand_ins;
    std::vector<std::string> listings;  // the test's own listing text (sections, entry labels)
    std::vector<AsmCartData> data;      // bytes placed in ROM banks
    AsmCartHeader header;
    // The call log: a page of work RAM (count at +0, entry n at +2n: the return address of the
    // stand-in's call, i.e. its address + 3), written by a home-bank routine at log_routine.
    uint16_t call_log = 0xDE00;
    uint16_t log_routine = 0x3FE0;
    bool with_game = true;  // false: only the test's listings (for listings that stand alone)
};

// The assembled program and cartridge image.
struct KitProgram {
    AsmProgram program;
    std::vector<uint8_t> image;
    std::set<std::pair<uint16_t, uint16_t>> listed;  // (bank, address) of every game instruction
    std::vector<std::pair<uint16_t, std::string>> stand_ins;  // (address, name)
    uint16_t call_log = 0;

    // Assembles the game listings (without the .entry lines of the stand-ins' names) and the
    // test's listings as one program, lays the stand-ins over it and lays out the cartridge.
    ::testing::AssertionResult build(const KitCart& cart);
    // Assembles listing files as they are (every instruction counts as listed).
    ::testing::AssertionResult build_files(const std::vector<std::string>& paths);
    // The value of a name: names.inc, labels, entry names. Fails the test when it is unknown.
    uint16_t symbol(const std::string& name) const;
    bool has_symbol(const std::string& name) const;
    // The assembled instruction or data line at bank:address, or null.
    const AsmItem* item_at(uint16_t bank, uint16_t address) const;
    // Makes the cartridge hold alternative k (counting from 0; a place's last where it has
    // fewer) of every open place in the listing files whose names contain one of `files`, as a
    // cartridge with those forms would.
    void hold_alternative(int k, const std::vector<std::string>& files);
};

// Two machines on the same cartridge: `t` runs through the dispatcher (translated routines
// registered), `i` through the interpreter only. Every run steps both in lockstep.
struct KitMachine {
    KitProgram& prog;
    OTContext* t = nullptr;
    OTContext* i = nullptr;
    uint16_t trampoline = 0xDFF8;  // work RAM: call entry, then ld b,b
    uint64_t frames = 0;           // frames completed by the runs so far
    std::vector<std::pair<uint16_t, uint16_t>> fallbacks_at_listed;  // (bank, pc)

    // Power-on state (pc 0x0100) with the product's translated routines registered.
    explicit KitMachine(KitProgram& program, const OTConfig* config = nullptr);
    ~KitMachine();
    KitMachine(const KitMachine&) = delete;
    KitMachine& operator=(const KitMachine&) = delete;

    // Applies a change to both machines (registers, flags, anything).
    void each(const std::function<void(OTContext*)>& change);
    // Registers by name on both machines: "a" ... "l", the pairs "bc", "de", "hl", "sp", "pc",
    // and "ime"; pair() reads a pair of the translated machine.
    void set_registers(std::initializer_list<std::pair<const char*, uint16_t>> values);
    uint16_t pair(const std::string& name) const;
    // Guest memory by name or address, through the bus; writes go to both machines.
    void set8(const std::string& name, uint8_t value, int offset = 0);
    void set16(const std::string& name, uint16_t value, int offset = 0);  // low byte first
    void fill(uint16_t address, size_t length, uint8_t value);
    void poke(uint16_t address, const std::vector<uint8_t>& bytes);
    uint8_t get8(const std::string& name, int offset = 0) const;
    uint16_t get16(const std::string& name, int offset = 0) const;
    uint8_t peek(uint16_t address) const;
    // The ROM bank mapped at 0x4000 now.
    uint16_t bank() const;

    // The state a routine normally runs in after start-up: cartridge RAM enabled, SP 0xA8FF,
    // interrupts off, ROM bank `rom_bank` in the register and in current_bank.
    void after_start_up(uint8_t rom_bank = 1);
    // Runs the routine at `entry` (a name or "0x1234") from the trampoline until it returns to
    // the ld b,b; fails on a difference between the machines, a fallback at a listed address
    // or when max_steps pass first.
    ::testing::AssertionResult call(const std::string& entry, uint64_t max_steps = 2000000);
    // Runs whole frames (each ends where the video unit finishes one).
    ::testing::AssertionResult run_frames(uint64_t count, uint64_t max_steps_per_frame = 400000);
    // Runs until `done` holds for the translated machine (checked after every step).
    ::testing::AssertionResult run_until(const std::function<bool(const OTContext*)>& done,
                                         uint64_t max_steps = 2000000);

    // The stand-ins called since the last clear_calls, in order (a call not made from a
    // stand-in reads as its return address in hexadecimal).
    std::vector<std::string> calls() const;
    int call_count(const std::string& name) const;
    void clear_calls();

    // The fallback inventory of the translated machine at listed game addresses: (bank, pc).
    std::vector<std::pair<uint16_t, uint16_t>> listed_fallback_sites() const;

    // One lockstep step of both machines (an interrupt taken counts as a step).
    ::testing::AssertionResult step();
};
