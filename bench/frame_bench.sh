#!/usr/bin/env bash
# Frame-rate benchmark of the whole machine: builds the Release program (interpreter only, so
# the test cartridge's own code runs), generates the benchmark cartridge and times
# "--benchmark --limit-frames N" with a fresh save directory.
#
# Usage: bench/frame_bench.sh [frames]        (default 3000)
# Environment: VESPERLINE_BENCH_BUILD=<dir>   build directory (default build/bench-release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-3000}
build=${VESPERLINE_BENCH_BUILD:-$root/build/bench-release}
console_fps=59.7

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESPERLINE_TRANSLATED=OFF -DVESPERLINE_TESTS=OFF >/dev/null
cmake --build "$build" --target vesperline otruntime -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++17 -O2 -I"$root" "$root/bench/make_bench_cart.cpp" "$root/tests/support/test_cart.cpp" \
    "$build/runtime/libotruntime.a" -lcrypto -o "$work/make_bench_cart"
"$work/make_bench_cart" "$work/bench.ot"
mkdir "$work/saves"

cd "$work"
start=$(date +%s.%N)
if ! "$build/app/vesperline" --rom bench.ot --benchmark --limit-frames "$frames" --save-dir "$work/saves" \
        >"$work/out" 2>"$work/err"; then
    echo "benchmark run failed:" >&2
    cat "$work/err" >&2
    exit 1
fi
end=$(date +%s.%N)

awk -v frames="$frames" -v start="$start" -v end="$end" -v console="$console_fps" 'BEGIN {
    seconds = end - start
    fps = frames / seconds
    printf "frames: %d  time: %.3f s  %.1f frames/s  %.2fx the console (%.1f frames/s)\n",
           frames, seconds, fps, fps / console, console
}'
