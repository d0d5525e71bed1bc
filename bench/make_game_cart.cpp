// Writes the benchmark cartridges that play the game's own code (bench/README.md), built on the
// synthetic game cartridge of the game-code tests (every listing):
//
//   make_game_cart <directory>
//       the whole game: "game.ot" (power-on, the title, its attract demo on a level with objects,
//       the save-slot screen and the world map with its music), "game.input" (the input script
//       from the title to the world map) and "game.phases" (where each phase stands, as shell
//       assignments: title_end, map_frame, level_frame);
//   make_game_cart --level <cartridge path>
//       the level run: the level played from power-on with the demo input.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/whole_run_cart.h"

namespace {

bool write_file(const std::string& path, const void* bytes, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(bytes, 1, size, file) == size;
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

bool write_text(const std::string& path, const std::string& text) { return write_file(path, text.data(), text.size()); }

bool write_cart(const KitCart& cart, const std::string& path) {
    KitProgram prog;
    ::testing::AssertionResult built = prog.build(cart);
    if (!built) {
        std::fprintf(stderr, "cannot assemble the cartridge: %s\n", built.message());
        return false;
    }
    return write_file(path, prog.image.data(), prog.image.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--level") == 0) return write_cart(level_bench_cart(), argv[2]) ? 0 : 1;
    if (argc == 2 && argv[1][0] != '-') {
        std::string dir = std::string(argv[1]) + "/";
        std::string phases = "title_end=" + std::to_string(kGameBenchTitleEnd) + "\nmap_frame=" +
                             std::to_string(kGameBenchMapFrame) + "\nlevel_frame=" + std::to_string(kGameBenchLevelFrame) +
                             "\n";
        bool ok = write_cart(game_bench_cart(), dir + "game.ot") &&
                  write_text(dir + "game.input", std::string(kGameBenchInput) + "\n") &&
                  write_text(dir + "game.phases", phases);
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: make_game_cart <directory>\n       make_game_cart --level <cartridge path>\n");
    return 1;
}
