// Writes the seed corpora of the fuzz harnesses into <dir>/<harness>/. Run once when a loader's
// format changes; the corpora are kept in the repository (tests/fuzz/corpus).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/persistence_files.h"
#include "platform/prefs.h"
#include "runtime/core/run_loop.h"
#include "runtime/state/data_mod.h"
#include "runtime/state/savestate.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_cart.h"

namespace {

// Set by main before the first seed is written; each harness gets a directory of its own below it.
std::string g_root;

// A seed of the same name is overwritten, while files under other names stay in the directory. A
// failed write aborts the run.
void seed(const char* harness, const char* name, const std::vector<uint8_t>& bytes) {
    std::string dir = g_root + "/" + harness;
    std::filesystem::create_directories(dir);
    fuzz_require(fuzz_write_file(dir + "/" + name, bytes.data(), bytes.size()), "seed written");
}

void seed_text(const char* harness, const char* name, const std::string& text) {
    seed(harness, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Appends the low bytes of the value, lowest first, and drops the rest: 0x2000 in two bytes
// becomes 0x00, 0x20.
void put_le(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void cartridge_seeds() {
    seed("cartridge", "fuzz-cart-auto", fuzz_cart_image());
    TestCart banked;
    // 64 KiB is four banks of 16 KiB, so bank 3, which the program selects, is the last one.
    banked.size = 0x10000;
    banked.cart_type = 0x03;  // bank controller, RAM, battery
    banked.ram_size_code = 0x03;
    banked.color_flag = 0x80;
    banked.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    banked.blocks.push_back({0, 0x0150, {0x3E, 0x03, 0xEA, 0x00, 0x20,   // ROM bank 3
                                         0xFA, 0x00, 0x40, 0x3E, 0x0A,   // read it; enable RAM
                                         0xEA, 0x00, 0x00, 0xEA, 0x00, 0xA0,
                                         0x76, 0x00, 0x18, 0xE8}});      // HALT, start over
    std::vector<uint8_t> image = build_test_cart(banked);
    // The harness takes the last byte modulo 3 as an index into its model names, so 2 picks "mk2"
    // and the 1 further down picks "mk1". It is set after the build so that it has the last word.
    image.back() = 2;  // the model byte: "mk2"
    seed("cartridge", "banked-colour-mk2", image);
    TestCart colour_only;
    colour_only.color_flag = 0xC0;
    // The jump offset 0xFC is -4 from 0x0105, which leads back to the STOP at 0x0101.
    colour_only.blocks.push_back({0, 0x0100, {0x00, 0x10, 0x00, 0x18, 0xFC}});  // STOP in a loop
    image = build_test_cart(colour_only);
    image.back() = 1;  // "mk1": refused
    seed("cartridge", "colour-only-mk1", image);
    image = build_test_cart(TestCart{});
    // Keeps bytes 0 to 0x014F, so the image ends with the header and has nothing at 0x0150, where
    // the other programs begin.
    image.resize(0x150);
    seed("cartridge", "header-only", image);
}

void savestate_seeds() {
    // A lone mode byte of 0 carries no patches and no cut, so the harness loads its real state
    // unchanged.
    seed("savestate", "unpatched", {0x00});
    // Cuts at the ends of the header, the core block and a little into the memories.
    const uint32_t cuts[] = {0, 55, OT_SAVESTATE_HEADER_SIZE, OT_SAVESTATE_HEADER_SIZE + OT_CORE_STATE_BLOCK_SIZE,
                             OT_SAVESTATE_HEADER_SIZE + OT_CORE_STATE_BLOCK_SIZE + 100};
    for (uint32_t cut : cuts) {
        // Mode bit 1 makes the harness read the next four bytes as the cut, taken modulo the state
        // size plus one; a cut of 0 leaves an empty state.
        std::vector<uint8_t> input = {0x02};
        put_le(&input, cut, 4);
        seed("savestate", ("cut-" + std::to_string(cut)).c_str(), input);
    }
    // Patches of the version, a memory size and bytes of the core block.
    std::vector<uint8_t> input = {0x00};
    // A patch is a four-byte offset and one new byte. Offset 4 comes right after the four letters
    // seen in the raw-header seed below, so the 8 lands where that seed has its 9.
    put_le(&input, 4, 4);
    input.push_back(8);
    seed("savestate", "version-8", input);
    input = {0x00};
    put_le(&input, 20, 4);
    input.push_back(0xFF);
    seed("savestate", "eram-size", input);
    input = {0x00};
    // The offsets run 0, 7, 14 up to 63 past the header, which makes ten patches in one input. A
    // step of 7 moves the patched byte through each position within an eight-byte group.
    for (uint32_t offset = OT_SAVESTATE_HEADER_SIZE; offset < OT_SAVESTATE_HEADER_SIZE + 64; offset += 7) {
        put_le(&input, offset, 4);
        input.push_back(0xFF);
    }
    seed("savestate", "core-bytes", input);
    // Mode bit 0 makes the harness take the remaining eight bytes as the whole savestate.
    std::vector<uint8_t> raw = {0x01, 'O', 'T', 'S', 'V', 9, 0, 0, 0};
    seed("savestate", "raw-header", raw);
}

void persistence_seeds() {
    std::string dir = fuzz_scratch_dir();
    fuzz_require(ot_platform_set_persistence_dir(dir.c_str()), "persistence directory");
    OTContext* ctx = fuzz_create_context(true);
    fuzz_require(ctx != nullptr, "context created");
    ot_run_cycles(ctx, 200000);
    // Destroying the context is what writes the battery and clock files, so they can only be read
    // back after this.
    ot_context_destroy(ctx);
    char path[OT_PERSISTENT_PATH_MAX];
    fuzz_require(sdl_get_persistent_path(path, "Quenmarsh", ".sav"), "battery path");
    std::vector<uint8_t> battery = fuzz_read_file(path);
    fuzz_require(sdl_get_persistent_path(path, "Quenmarsh", ".rtc"), "clock path");
    std::vector<uint8_t> clock = fuzz_read_file(path);
    fuzz_require(!battery.empty() && !clock.empty(), "files saved");
    // Builds the layout that the persistence harness splits: flags, battery length, battery,
    // clock. The 8 KiB battery gives the length bytes 0x00, 0x20. The clock needs no length
    // because it takes whatever is left.
    auto input = [&](uint8_t flags, const std::vector<uint8_t>& b, const std::vector<uint8_t>& c) {
        std::vector<uint8_t> out = {flags};
        put_le(&out, b.size(), 2);
        out.insert(out.end(), b.begin(), b.end());
        out.insert(out.end(), c.begin(), c.end());
        return out;
    };
    seed("persistence", "both-files", input(3, battery, clock));
    seed("persistence", "battery-only", input(1, battery, {}));
    seed("persistence", "clock-only", input(2, {}, clock));
    seed("persistence", "no-files", input(0, {}, {}));
    // The length field says 100 here as well, so the harness still finds the clock in the right
    // place and only the battery file is too short for the cartridge's 8 KiB.
    std::vector<uint8_t> short_battery(battery.begin(), battery.begin() + 100);
    seed("persistence", "short-battery", input(3, short_battery, clock));
}

std::vector<uint8_t> data_mod(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& entries) {
    const std::vector<uint8_t>& image = fuzz_cart_image();
    std::vector<uint8_t> out = {'O', 'T', 'D', 'M', 'O', 'D', '1', 0};
    put_le(&out, 1, 4);
    // 92 is the number of bytes before the first entry: 8 + 4 + 4 + 8 + 32 + 32 + 4. A field added
    // to or removed from this header changes it.
    put_le(&out, 92, 4);
    put_le(&out, image.size(), 8);
    uint8_t digest[32];
    otrt_sha256(image.data(), image.size(), digest);
    out.insert(out.end(), digest, digest + 32);
    out.insert(out.end(), 32, 0);
    put_le(&out, entries.size(), 4);
    for (const auto& entry : entries) {
        put_le(&out, entry.first, 4);
        put_le(&out, entry.second.size(), 4);
        // Each entry holds the image's present bytes and then their replacement, both of the same
        // length. The range must lie inside the image, as nothing here checks it.
        out.insert(out.end(), image.begin() + entry.first, image.begin() + entry.first + entry.second.size());
        out.insert(out.end(), entry.second.begin(), entry.second.end());
    }
    return out;
}

void data_mod_seeds() {
    seed("data_mod", "one-entry", data_mod({{0x0151, {0x3E, 0x00}}}));
    // The second entry ends exactly at the end of the 32 KiB image: 0x7FF0 + 16 = 0x8000.
    seed("data_mod", "two-entries", data_mod({{0x0134, {'M', 'O', 'D'}}, {0x7FF0, std::vector<uint8_t>(16, 0xAA)}}));
    // The harness requires an accepted file to have entries, so a file without them has to be
    // refused.
    seed("data_mod", "header-only", data_mod({}));
}

void script_seeds() {
    const char* scripts[] = {"F0:A:1", "100:S:2,f7:T:3", "c1200:A:70224", "P1000-5000/2000:A:100",
                             " \tC 10 : UDLRABST : 5 \n", "C0:L:18446744073709551615,F3:RL:2"};
    int n = 0;
    for (const char* s : scripts) seed_text("input_script", ("script-" + std::to_string(n++)).c_str(), s);
    const char* diff[] = {"F0:A:5", "f3:B:1,12:TS:2", "C100:UR:20,c7:LD:1", "F1:UDLRABTS:4",
                          "F2:x-A y:3", "F18446744073709551615:A:18446744073709551615"};
    // Numbering starts again because these seeds go to another harness's directory.
    n = 0;
    for (const char* s : diff) seed_text("diff_script", ("script-" + std::to_string(n++)).c_str(), s);
}

void prefs_seeds() {
    std::string path = fuzz_scratch_file("prefs.ini");
    // No file of this name is written here, so the load finds nothing to read and the save that
    // follows records the preferences without any file's settings.
    load_runtime_preferences_from(fuzz_scratch_file("none.ini").c_str());
    fuzz_require(save_runtime_preferences_to(path.c_str()), "preferences saved");
    std::vector<uint8_t> defaults = fuzz_read_file(path);
    seed("prefs", "defaults", defaults);
    std::string text(defaults.begin(), defaults.end());
    // The lines are added after the saved ones, so a key that is already present occurs twice.
    seed_text("prefs", "edited", text + "audio_volume_percent=250\nsavestate_slot=12\nkey_a=axis:2:+\nbogus line\n");
    seed_text("prefs", "empty", "");
}

void option_seeds() {
    // Some lines are malformed on purpose: "5000x" and "12a" are not plain numbers, and the second
    // line ends with an option that has no value.
    const std::vector<std::vector<std::string>> lines = {
        {"--rom", "game.ot", "--model", "mk2", "--headless", "--limit-frames", "60"},
        {"--limit", "5000x", "--trace", "--stop-on-test-breakpoint", "--limit-frames"},
        {"--input", "F0:A:5,C100:B:2", "--dump-frames", "1,2,30", "--screenshot-prefix", "shot"},
        {"--differential", "2000", "--differential-frames", "3", "--differential-inject-mismatch", "7"},
        {"--rtc-unix-time", "1700000000", "--native-presentation", "native", "--save-dir", "."},
        {"--debug-performance", "--log-slow-frames", "2.5", "--interpreter-hotspot-limit", "-1"},
        {"--record-input", "rec.txt", "--log-file", "x", "--rtc-unix-time", "12a"},
    };
    int n = 0;
    for (const auto& line : lines) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < line.size(); ++i) {
            // NUL bytes go only between arguments, so seven arguments need six. The harness ends
            // the last one at the end of the input, and a trailing NUL would add an empty
            // argument.
            if (i > 0) bytes.push_back(0);
            bytes.insert(bytes.end(), line[i].begin(), line[i].end());
        }
        seed("options", ("args-" + std::to_string(n++)).c_str(), bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 1;
    }
    // Must be set before the calls below, since seed builds every path from it.
    g_root = argv[1];
    cartridge_seeds();
    savestate_seeds();
    persistence_seeds();
    data_mod_seeds();
    script_seeds();
    prefs_seeds();
    option_seeds();
    return 0;
}
