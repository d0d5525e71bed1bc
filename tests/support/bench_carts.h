// The benchmark cartridges: the frame benchmark (LCD with background, window and 40 objects,
// timer and VBlank interrupts, a busy main loop) and the CPU-heavy one (background only, VBlank
// alone, a loop of calls, ROM table reads and work-RAM stores).
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> frame_bench_cart();
std::vector<uint8_t> cpu_bench_cart();
