// Writes the benchmark cartridge: a program that keeps the CPU, the video unit and the timer
// busy. The LCD runs with background, window and 40 objects (several on every line); the
// timer interrupts about 68 times a frame and the VBlank interrupt scrolls the background; the
// main loop mixes arithmetic and work-RAM traffic and never halts.
//
// With --cpu it writes the CPU-heavy cartridge instead: background only, the VBlank interrupt
// alone, and a main loop of calls, returns, ROM table reads, work-RAM traffic and arithmetic,
// so that the time goes to the CPU side (dispatcher, interpreter, bus, time advance).
//
// The other options write the workloads of bench/README.md: --ram (code run from work RAM and
// HRAM), --poll (STAT, LY and divider polling with serial writes and the timer), --lcd-off (the
// LCD off most of the time), --objects (the window and ten objects on every line), --halt (a
// main loop that halts for the timer and VBlank interrupts), --double (a colour program in double
// speed: work-RAM code calling small work-RAM routines, text on the background, serial output at
// every line), --colour (the same program in single speed).
//
// Usage: make_bench_cart [--cpu|--ram|--poll|--lcd-off|--objects|--halt|--double|--colour] <output path>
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
    struct Workload {
        const char* option;
        std::vector<uint8_t> (*build)();
    };
    static const Workload kWorkloads[] = {
        {"--cpu", cpu_bench_cart},         {"--ram", ram_bench_cart},         {"--poll", poll_bench_cart},
        {"--lcd-off", lcd_off_bench_cart}, {"--objects", objects_bench_cart}, {"--halt", halt_bench_cart},
        {"--double", double_speed_bench_cart}, {"--colour", single_speed_colour_bench_cart},
    };
    if (argc == 2) return write_image(argv[1], frame_bench_cart());
    if (argc == 3) {
        for (const Workload& workload : kWorkloads)
            if (std::string(argv[1]) == workload.option) return write_image(argv[2], workload.build());
    }
    std::fprintf(stderr, "usage: make_bench_cart [--cpu|--ram|--poll|--lcd-off|--objects|--halt|--double|--colour] <output path>\n");
    return 1;
}
