#!/usr/bin/env bash
# Process CPU time (user + system) of a run whose log goes into a pipe that a fast reader (cat)
# takes, and of the same run into a file: "--headless --trace" on the CPU-heavy cartridge, every
# instruction a line on standard error, both streams into one place ("2>&1"). With a second
# program the two are measured in turns, run by run, so that both see the same machine. The
# program's two threads run on cores 2 and 3, the reader on core 4. A write's cost is mostly the
# kernel's, which instruction counts do not see: hence CPU time, with its noise, over many runs.
#
# Usage: bench/output_cost.sh <vesperline binary> [second binary] [frames] [runs]
#        (default 300 frames, 10 runs of each program into each place; prints the median, the
#        least and the most of each, and the user and system medians)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
programs=("$1")
[ -n "${2:-}" ] && programs+=("$2")
frames=${3:-300}
runs=${4:-10}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++17 -O2 -I"$root" "$root/bench/make_bench_cart.cpp" "$root/tests/support/test_cart.cpp" \
    "$root/tests/support/bench_carts.cpp" -lcrypto -o "$work/make_bench_cart"
"$work/make_bench_cart" --cpu "$work/cpu.ot"

# One run: prints "user system" seconds of the program alone.
measure() {  # <program> <pipe|file>
    local saves="$work/saves"
    rm -rf "$saves" && mkdir "$saves"
    local run=(taskset -c 2,3 "$1" --rom "$work/cpu.ot" --save-dir "$saves" --headless --trace --limit-frames "$frames")
    if [ "$2" = pipe ]; then
        /usr/bin/time -f "%U %S" -o "$work/time" "${run[@]}" 2>&1 | taskset -c 4 cat > /dev/null
    else
        /usr/bin/time -f "%U %S" -o "$work/time" "${run[@]}" > "$work/log" 2>&1
    fi
    cat "$work/time"
}

: > "$work/results"
for ((n = 0; n < runs; ++n)); do
    for i in "${!programs[@]}"; do
        for place in pipe file; do
            echo "$i $place $(measure "${programs[$i]}" "$place")" >> "$work/results"
        done
    done
done

# The median, the least and the most of one column of a place's runs.
column() {  # <program index> <place> <column: 1 total, 2 user, 3 system>
    awk -v i="$1" -v place="$2" '$1 == i && $2 == place { print $3 + $4, $3, $4 }' "$work/results" |
        awk -v c="$3" '{ print $c }' | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

for i in "${!programs[@]}"; do
    echo "${programs[$i]}:"
    for place in pipe file; do
        read -r median least most <<< "$(column "$i" "$place" 1)"
        read -r user _ _ <<< "$(column "$i" "$place" 2)"
        read -r system _ _ <<< "$(column "$i" "$place" 3)"
        echo "  into a $place: $median s median ($least to $most), user $user s, system $system s"
    done
done
