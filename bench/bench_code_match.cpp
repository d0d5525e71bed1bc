// Start-up cost of the load-time check for a game-sized set of translated routines: registering
// the list and comparing every instruction with the image, which also rebuilds the page
// lookups. The set is synthetic (the game's listings are still being written): 25,200
// instructions in 120 bodies of seven entries each over ROM banks 0x00-0x07, with thirty bytes
// of the image changed so that some routines match only partly.
//
// Recorded (Release, best of the repetitions on a shared 8-core machine): see bench/README.md.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/core/opcodes.h"
#include "runtime/dispatch/dispatch.h"

namespace {

OTNext never_called(OTContext*) {
    return OTNext{nullptr};
}

constexpr int kBodies = 120;
constexpr int kBanks = 8;
constexpr int kEntriesPerBody = 7;
constexpr int kInstructionsPerBody = 210;

struct GameSizedSet {
    std::vector<std::vector<uint16_t>> addresses;
    std::vector<std::vector<uint8_t>> lengths, bytes, runs;
    std::vector<std::vector<OTEntryInfo>> entries;
    std::vector<OTRoutine> run;
    std::vector<OTRoutineInfo> list;
    std::vector<uint8_t> image = std::vector<uint8_t>(32 * 0x4000, 0xD3);
    uint64_t instructions = 0;

    GameSizedSet() {
        // Every defined opcode in turn, with fixed operand bytes, laid out body after body.
        std::vector<uint8_t> forms;
        for (int op = 0; op < 256; op++)
            if (ot_opcode_table[op].kind != OT_KIND_UNDEFINED) forms.push_back((uint8_t)op);
        addresses.resize(kBodies);
        lengths.resize(kBodies);
        bytes.resize(kBodies);
        runs.resize(kBodies);
        entries.resize(kBodies);
        run.resize(kBodies);
        uint32_t next_form = 0;
        for (int b = 0; b < kBodies; b++) {
            uint16_t bank = (uint16_t)(b % kBanks);
            uint32_t address = (bank == 0 ? 0x0150 : 0x4000) + (uint32_t)(b / kBanks) * 0x300;
            for (int k = 0; k < kInstructionsPerBody; k++) {
                uint8_t op = forms[next_form++ % forms.size()];
                uint8_t length = op == 0xCB ? 2 : ot_opcode_table[op].length;
                if (k % (kInstructionsPerBody / kEntriesPerBody) == 0)
                    entries[b].push_back(OTEntryInfo{(uint16_t)address, "func", 1});
                addresses[b].push_back((uint16_t)address);
                lengths[b].push_back(length);
                for (uint8_t i = 0; i < length; i++) {
                    uint8_t byte = i == 0 ? op : (uint8_t)(0x40 + i);
                    bytes[b].push_back(byte);
                    image[bank * 0x4000 + (address & 0x3FFF) + i] = byte;
                }
                address += length;
            }
            runs[b].resize(addresses[b].size());
            instructions += addresses[b].size();
        }
        for (int i = 0; i < 30; i++) image[(uint64_t)(i % kBanks) * 0x4000 + 0x0200 + (uint64_t)i * 0x97] ^= 0x01;
        for (int b = 0; b < kBodies; b++) {
            OTRoutineInfo info{(uint16_t)(b % kBanks), never_called, addresses[b].data(), (uint32_t)addresses[b].size()};
            info.lengths = lengths[b].data();
            info.bytes = bytes[b].data();
            info.runs = runs[b].data();
            info.run = &run[b];
            info.entries = entries[b].data();
            info.entry_count = (uint32_t)entries[b].size();
            list.push_back(info);
        }
    }
};

void BM_start_up_check_of_a_game_sized_set(benchmark::State& state) {
    GameSizedSet set;
    for (auto _ : state) {
        if (!ot_dispatch_register_routines(set.list.data(), set.list.size())) {
            state.SkipWithError("the set was refused");
            return;
        }
        ot_dispatch_match_image(set.image.data(), set.image.size());
    }
    OTCodeMatch match = ot_dispatch_code_match();
    state.counters["instructions"] = (double)match.instructions;
    state.counters["matching"] = (double)match.matching;
    state.counters["routines_partly"] = match.routines_partly;
    ot_dispatch_clear_routines();
}

BENCHMARK(BM_start_up_check_of_a_game_sized_set)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
