#!/usr/bin/env bash
# Host instructions per emulated frame for every benchmark workload (bench/README.md), under
# callgrind, in benchmark mode (CALLGRIND_MODE=--headless for the exact time advance): writes the
# workload cartridges into a fresh directory and runs bench/callgrind_frames.sh on each, several
# at a time.
#
# Usage: bench/workloads.sh <vesperline binary> [N] [level cartridge]
#        (default N = 300; the level run is measured when its cartridge is given: build the target
#        make_level_cart in a build with tests and run it, see bench/README.md)
# Environment: VESPERLINE_BENCH_JOBS=<n>   workloads measured at once (default 4)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
frames=${2:-300}
level=${3:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -std=c++17 -O2 -I"$root" "$root/bench/make_bench_cart.cpp" "$root/tests/support/test_cart.cpp" \
    "$root/tests/support/bench_carts.cpp" -lcrypto -o "$work/make_bench_cart"
names=(frame cpu ram poll lcd-off objects halt double colour)
for name in "${names[@]}"; do
    if [ "$name" = frame ]; then "$work/make_bench_cart" "$work/$name.ot"; else "$work/make_bench_cart" "--$name" "$work/$name.ot"; fi
done
if [ -n "$level" ]; then
    cp "$level" "$work/level.ot"
    names+=(level)
fi

for name in "${names[@]}"; do echo "$name"; done |
    xargs -P "${VESPERLINE_BENCH_JOBS:-4}" -I{} sh -c \
        '"$0/bench/callgrind_frames.sh" "$1" "$2/{}.ot" "$3" > "$2/{}.result"' "$root" "$program" "$work" "$frames"
for name in "${names[@]}"; do printf '%-8s %s\n' "$name" "$(cat "$work/$name.result")"; done
