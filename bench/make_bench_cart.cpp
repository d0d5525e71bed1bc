// Writes the benchmark cartridge: a program that keeps the CPU, the video unit and the timer
// busy. The LCD runs with background, window and 40 objects (several on every line); the
// timer interrupts about 68 times a frame and the VBlank interrupt scrolls the background; the
// main loop mixes arithmetic and work-RAM traffic and never halts.
//
// With --cpu it writes the CPU-heavy cartridge instead: background only, the VBlank interrupt
// alone, and a main loop of calls, returns, ROM table reads, work-RAM traffic and arithmetic,
// so that the time goes to the CPU side (dispatcher, interpreter, bus, time advance).
//
// Usage: make_bench_cart [--cpu] <output path>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bench_carts.h"

namespace {

int write_image(const char* path, const std::vector<uint8_t>& image) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        if (file != nullptr) std::fclose(file);
        return 1;
    }
    return std::fclose(file) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool cpu = argc == 3 && std::string(argv[1]) == "--cpu";
    if (argc != 2 && !cpu) {
        std::fprintf(stderr, "usage: make_bench_cart [--cpu] <output path>\n");
        return 1;
    }
    return write_image(argv[argc - 1], cpu ? cpu_bench_cart() : frame_bench_cart());
}
