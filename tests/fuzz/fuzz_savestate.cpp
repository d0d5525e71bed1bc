// Savestates: a real savestate of the fuzz cartridge with byte patches (or a whole file from the
// input). A refused state leaves the context exactly as it was; an accepted one runs, and saving
// it, loading that into a fresh context and saving again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/core/run_loop.h"
#include "runtime/state/savestate.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> g_base;
OTContext* g_ctx = nullptr;
OTContext* g_copy = nullptr;

std::vector<uint8_t> make_base_state() {
    OTContext* ctx = fuzz_create_context(false);
    fuzz_require(ctx != nullptr, "context created");
    for (int frame = 0; frame < 3; ++frame) ot_run_cycles(ctx, 70224);
    std::vector<uint8_t> state;
    fuzz_require(ot_context_save_state_buffer(ctx, &state), "base state saved");
    ot_context_destroy(ctx);
    return state;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Input: a mode byte, then either the whole savestate (mode bit 0 set) or patches of five bytes
// each (a 32-bit offset into the real savestate and the byte to put there); mode bit 1 then also
// cuts the state at the offset in the four bytes after the mode byte.
std::vector<uint8_t> state_from_input(const uint8_t* data, size_t size) {
    uint8_t mode = data[0];
    ++data;
    --size;
    if (mode & 1) return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> state = g_base;
    size_t cut = state.size();
    if ((mode & 2) && size >= 4) {
        cut = le32(data) % (state.size() + 1);
        data += 4;
        size -= 4;
    }
    for (; size >= 5; data += 5, size -= 5) state[le32(data) % state.size()] = data[4];
    state.resize(cut);
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_base = make_base_state();
    // Two machines for the whole run (creating one per input costs more than everything else):
    // each input starts from the real state, loaded afresh.
    g_ctx = fuzz_create_context(false);
    g_copy = fuzz_create_context(false);
    fuzz_require(g_ctx != nullptr && g_copy != nullptr, "contexts created");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static std::vector<uint8_t> state, first, second;
    state = state_from_input(data, size);
    fuzz_require(ot_context_load_state_buffer(g_ctx, g_base.data(), g_base.size()) == OT_SAVESTATE_OK,
                 "the real state loads");
    if (ot_context_load_state_buffer(g_ctx, state.data(), state.size()) != OT_SAVESTATE_OK) {
        fuzz_require(ot_context_save_state_buffer(g_ctx, &first), "state saved after a refused load");
        fuzz_require(first == g_base, "a refused savestate leaves the context unchanged");
        return 0;
    }
    fuzz_require(ot_context_save_state_buffer(g_ctx, &first), "accepted state saved");
    fuzz_require(ot_context_load_state_buffer(g_copy, first.data(), first.size()) == OT_SAVESTATE_OK,
                 "a saved state loads again");
    fuzz_require(ot_context_save_state_buffer(g_copy, &second), "reloaded state saved");
    fuzz_require(first == second, "save, load and save give the same bytes");
    // Whatever the state holds, the machine runs on from it.
    ot_run_cycles(g_ctx, 3000);
    return 0;
}
