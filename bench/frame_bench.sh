#!/usr/bin/env bash
# Frame-rate benchmark of the whole machine: builds the Release program (interpreter only, so
# the test cartridge's own code runs), generates the benchmark cartridge and times
# "--benchmark --limit-frames N" with a fresh save directory.
#
# Usage: bench/frame_bench.sh [frames] [runs] [--cpu]   (default 3000 frames, best of 3 runs;
#        --cpu times the CPU-heavy cartridge instead of the frame benchmark cartridge)
# Environment: VESPERLINE_BENCH_BUILD=<dir>     build directory (default build/bench-release)
#              VESPERLINE_BENCH_JOBS=<n>        parallel build jobs (default: all cores)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-3000}
runs=${2:-3}
cart_option=${3:-}
build=${VESPERLINE_BENCH_BUILD:-$root/build/bench-release}
console_fps=59.7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESPERLINE_TRANSLATED=OFF -DVESPERLINE_TESTS=OFF &&
       cmake --build "$build" --target vesperline otruntime -j"${VESPERLINE_BENCH_JOBS:-$(nproc)}"; } >"$work/build.log" 2>&1; then
    echo "build failed:" >&2
    tail -n 30 "$work/build.log" >&2
    exit 1
fi
c++ -std=c++17 -O2 -I"$root" "$root/bench/make_bench_cart.cpp" "$root/tests/support/test_cart.cpp" "$root/tests/support/bench_carts.cpp" \
    "$build/runtime/libotruntime.a" -lcrypto -o "$work/make_bench_cart"
"$work/make_bench_cart" $cart_option "$work/bench.ot"

cd "$work"
best=""
for run in $(seq 1 "$runs"); do
    rm -rf "$work/saves"
    mkdir "$work/saves"
    start=$(date +%s.%N)
    if ! "$build/app/vesperline" --rom bench.ot --benchmark --limit-frames "$frames" --save-dir "$work/saves" \
            >"$work/out" 2>"$work/err"; then
        echo "benchmark run failed:" >&2
        cat "$work/err" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')
    awk -v frames="$frames" -v seconds="$seconds" -v console="$console_fps" -v run="$run" 'BEGIN {
        fps = frames / seconds
        printf "run %d: %d frames in %.3f s  %.1f frames/s  %.2fx the console\n", run, frames, seconds, fps, fps / console
    }'
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
done

awk -v frames="$frames" -v seconds="$best" -v console="$console_fps" 'BEGIN {
    fps = frames / seconds
    printf "best: %.1f frames/s, %.2fx the console'"'"'s speed (%.1f frames/s)\n", fps, fps / console, console
}'
