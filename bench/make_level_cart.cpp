// Writes the level run's cartridge: the synthetic game cartridge of the game-code tests (every
// listing) with a level in the cartridge's own formats that the game loads and plays from
// power-on with the demo input, so that vesperline runs it like any cartridge (bench/README.md).
//
// Usage: make_level_cart <output path>
#include <cstdio>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_level_cart <output path>\n");
        return 1;
    }
    KitProgram prog;
    ::testing::AssertionResult built = prog.build(level_bench_cart());
    if (!built) {
        std::fprintf(stderr, "cannot assemble the level cartridge: %s\n", built.message());
        return 1;
    }
    FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(prog.image.data(), 1, prog.image.size(), file) != prog.image.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        if (file != nullptr) std::fclose(file);
        return 1;
    }
    return std::fclose(file) == 0 ? 0 : 1;
}
