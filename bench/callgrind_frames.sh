#!/usr/bin/env bash
# Host instructions per emulated frame under callgrind: runs the program in benchmark mode for
# N and for 2N frames and divides the difference by N, so start-up and cartridge load drop out.
# Instruction counts do not depend on other work on the machine, unlike the wall clock.
#
# Usage: bench/callgrind_frames.sh <vesperline binary> <cartridge> [N] [extra options...]
#        CALLGRIND_MODE=--headless measures the ordinary (exact) time advance instead of benchmark mode.
#        (default N = 300)
set -euo pipefail

program=$1
rom=$2
frames=${3:-300}
shift $(( $# >= 3 ? 3 : 2 ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {
    rm -rf "$work/saves"
    mkdir "$work/saves"
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$program" --rom "$rom" \
        ${CALLGRIND_MODE:---benchmark} --limit-frames "$1" --save-dir "$work/saves" "$@" >/dev/null 2>"$work/err") ||
        { cat "$work/err" >&2; exit 1; }
    grep -E '^(summary|totals):' "$work/cg.out" | head -n 1 | awk '{ print $2 }'
}

one=$(count "$frames" "$@")
two=$(count $((frames * 2)) "$@")
awk -v a="$one" -v b="$two" -v n="$frames" 'BEGIN { printf "%.3fM host instructions per emulated frame\n", (b - a) / n / 1e6 }'
