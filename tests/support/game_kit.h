// The routine test kit for game code: a synthetic cartridge built from the game listings plus a
// test's own small listings (stand-in services, data in ROM banks), and a machine that runs it
// translated and interpreted side by side, comparing the whole machine after every instruction.
// tests/README.md shows how a test uses it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "tools/asm/asm.h"

// The listing files of the game (generated/bank*/*.lst), sorted.
std::vector<std::string> kit_game_listings();

// How many carts this process has assembled so far (a cart built before in this process, or
// by an earlier test process of the same build, is not assembled again).
int kit_assembly_count();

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

// Where a name lies: the ROM bank (0 for the home bank and for every name outside ROM) and the
// address.
struct KitSymbol {
    uint16_t bank = 0;
    uint16_t address = 0;
    bool operator==(const KitSymbol& o) const { return bank == o.bank && address == o.address; }
};

// A stand-in as placed in the cartridge.
struct KitPlacedStandIn {
    uint16_t bank = 0;
    uint16_t address = 0;
    std::string name;
};

// The assembled program and cartridge image.
struct KitProgram {
    AsmProgram program;
    std::vector<uint8_t> image;
    std::set<std::pair<uint16_t, uint16_t>> listed;  // (bank, address) of every game instruction
    // The image bytes the test's own code took (stand-ins, its listings, the log routine):
    // (offset in the image, length) of each item.
    std::vector<std::pair<uint32_t, uint32_t>> test_code;
    std::vector<KitPlacedStandIn> stand_ins;
    uint16_t call_log = 0;
    uint16_t log_routine = 0;

    // Assembles the game listings (without the .entry lines of the stand-ins' names) and the
    // test's listings as one program, lays the stand-ins over it and lays out the cartridge.
    // A cart with the same content as one built before by this test binary (in this process,
    // or in another through the program files in the build tree, kit-programs/) takes a copy of
    // that program instead of assembling again.
    ::testing::AssertionResult build(const KitCart& cart);
    // build() without the shared copies: always assembles (and stores nothing).
    ::testing::AssertionResult assemble_cart(const KitCart& cart);
    // Assembles listing files as they are (every instruction counts as listed).
    ::testing::AssertionResult build_files(const std::vector<std::string>& paths);
    // The value of a name: names.inc, labels, entry names. Fails the test when it is unknown.
    uint16_t symbol(const std::string& name) const;
    // The bank and address of a name: a label or entry name in 0x4000-0x7FFF gives the bank it
    // is listed in (func_16_4000 gives {0x16, 0x4000}); every other name bank 0.
    KitSymbol symbol_at(const std::string& name) const;
    bool has_symbol(const std::string& name) const;
    // The assembled instruction or data line at bank:address, or null.
    const AsmItem* item_at(uint16_t bank, uint16_t address) const;
    // Makes the cartridge hold alternative k (counting from 0; a place's last where it has
    // fewer) of every open place in the listing files whose names contain one of `files`, as a
    // cartridge with those forms would. The test's own code stays laid over the game's: where a
    // stand-in or a test listing covers part of a place, only the rest of the place changes.
    void hold_alternative(int k, const std::vector<std::string>& files);
};

// One access of the translated machine's CPU to a watched address (KitMachine::log_bus).
struct KitBusAccess {
    uint16_t address = 0;
    uint8_t value = 0;     // the byte read, or the byte written
    bool write = false;
    uint64_t cycle = 0;    // machine cycles since power-on at the access (the access's own cycle)
    uint8_t ly = 0;        // LY as the CPU would read it at that cycle
    uint8_t mode = 0;      // STAT mode bits as the CPU would read them at that cycle
    uint64_t frame = 0;    // frames completed by the kit's runs before the access (m.frames)
};
std::ostream& operator<<(std::ostream& out, const KitBusAccess& a);

struct KitMachine;
struct KitBusWatch : OTBusWatch {
    KitMachine* machine = nullptr;
};

// Two machines on the same cartridge: `t` runs through the dispatcher (translated routines
// registered), `i` through the interpreter only. Every run steps both in lockstep.
struct KitMachine {
    KitProgram& prog;
    OTContext* t = nullptr;
    OTContext* i = nullptr;
    // Work RAM: call entry, then ld b,b. A banked entry is called through a far call that ends
    // at the same ld b,b and begins 16 bytes below (trampoline - 16 ... trampoline + 3).
    uint16_t trampoline = 0xDFF8;
    uint64_t frames = 0;           // frames completed by the runs so far
    // false: the two machines are compared only where a frame ends (and where the run stops),
    // not after every instruction; the cycle count of each step and the fallback check still
    // run every step. For long runs whose instructions other runs compare one by one.
    bool compare_every_step = true;
    std::vector<std::pair<uint16_t, uint16_t>> fallbacks_at_listed;  // (bank, pc)
    // A after the last banked routine run by call() returned, before the far return loaded the
    // caller's bank into A.
    uint8_t target_a = 0;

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
    // or when max_steps pass first. A name listed in bank BB at 0x4000-0x7FFF (func_BB_XXXX)
    // is reached as the game's far calls reach it: A = BB, current_bank = A, bank register
    // (0x2100) = A, call; then A = R, current_bank = A, bank register = A, where R is the bank
    // mapped before the call. The routine thus starts with A = BB and the caller gets A = R
    // (the routine's own A is kept in target_a) and the routine's flags.
    ::testing::AssertionResult call(const std::string& entry, uint64_t max_steps = 2000000);
    // Runs whole frames (each ends where the video unit finishes one).
    ::testing::AssertionResult run_frames(uint64_t count, uint64_t max_steps_per_frame = 400000);
    // Runs until `done` holds for the translated machine (checked after every step).
    ::testing::AssertionResult run_until(const std::function<bool(const OTContext*)>& done,
                                         uint64_t max_steps = 2000000);

    // The stand-ins called since the last clear_calls, in order, each told by its bank and
    // address (stand-ins at 16:4000 and 03:4000 read as func_16_4000 and func_03_4000). A call
    // not made from a stand-in reads as its return address: "0x1234", or "16:4003" in a bank.
    std::vector<std::string> calls() const;
    int call_count(const std::string& name) const;
    void clear_calls();

    // The fallback inventory of the translated machine (every place where it entered the
    // interpreter since power-on, in the order first met), as (bank, pc): the bank mapped there,
    // 0 below 0x4000 and from 0x8000 up. The kit's machines keep the inventory while they exist.
    std::vector<std::pair<uint16_t, uint16_t>> fallback_sites() const;
    // The places of that inventory at listed game addresses: empty when the game ran translated.
    std::vector<std::pair<uint16_t, uint16_t>> listed_fallback_sites() const;

    // The bus-access log of the translated machine: every CPU read and write at an address in
    // one of `ranges` (inclusive {first, last} pairs), in order, from now on. The interpreter's
    // instruction fetches count as reads (the stand-ins and the test's listings run there).
    // Replaces the ranges watched before; an empty list ends the log. While no range is watched
    // the machine runs its plain memory paths.
    void log_bus(const std::vector<std::pair<uint16_t, uint16_t>>& ranges);
    const std::vector<KitBusAccess>& bus_log() const { return bus_accesses; }
    void clear_bus_log() { bus_accesses.clear(); }

    // Divider control: sets the divider's internal 16-bit counter on both machines (DIV reads
    // its high byte; it counts every machine cycle) and watches DIV and TIMA on the bus log from
    // now on, besides the ranges already watched. divider_set_at is the cycle of the setting.
    void set_divider(uint16_t counter);
    uint64_t divider_set_at = 0;
    // The reads of DIV (0xFF04) and TIMA (0xFF05) in the bus log, in order, with the values read.
    std::vector<KitBusAccess> timer_reads() const;

    // One lockstep step of both machines (an interrupt taken counts as a step).
    ::testing::AssertionResult step();

    // Steps since the whole machine was last compared.
    unsigned steps_since_whole = 0;
    // The log's inner state.
    KitBusWatch watch;
    std::vector<std::pair<uint16_t, uint16_t>> watched;
    std::vector<KitBusAccess> bus_accesses;
    // The bank of each call-log entry (by its number), as mapped where the stand-in called the
    // log routine.
    std::map<int, uint16_t> log_banks;
};
