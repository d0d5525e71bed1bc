// The benchmark cartridges (bench/README.md): the frame benchmark (LCD with background, window
// and 40 objects, timer and VBlank interrupts, a busy main loop), the CPU-heavy one (background
// only, VBlank alone, a loop of calls, ROM table reads and work-RAM stores) and the workloads below.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> frame_bench_cart();
std::vector<uint8_t> cpu_bench_cart();
// Code from work RAM and HRAM with the LCD on.
std::vector<uint8_t> ram_bench_cart();
// STAT, LY and the divider polled in tight loops, the serial port written about once a line, the
// timer interrupting.
std::vector<uint8_t> poll_bench_cart();
// The LCD off for about four frames at a time.
std::vector<uint8_t> lcd_off_bench_cart();
// The window and 8x16 objects, ten on every line (OAM DMA from STAT and VBlank interrupts).
std::vector<uint8_t> objects_bench_cart();
// A main loop that halts until the timer (about 68 times a frame) or VBlank interrupts.
std::vector<uint8_t> halt_bench_cart();
// The colour model in double speed: code in work RAM calling small work-RAM routines, text on
// the background, a serial transfer started at every line's HBlank.
std::vector<uint8_t> double_speed_bench_cart();
// The same program left in single speed: what double speed's cost per frame is measured against.
std::vector<uint8_t> single_speed_colour_bench_cart();
