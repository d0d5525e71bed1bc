#!/usr/bin/env bash
# Host instructions per emulated frame for every benchmark workload (bench/README.md), under
# callgrind, in benchmark mode (CALLGRIND_MODE=--headless for the exact time advance): writes the
# workload cartridges into a fresh directory and runs bench/callgrind_frames.sh on each, several
# at a time.
#
# Usage: bench/workloads.sh <vesperline binary> [N] [level cartridge] [game directory]
#        (default N = 300; the level run is measured when its cartridge is given, the whole game's
#        three phases when the directory make_game_cart wrote is given: build the target
#        make_game_cart in a build with tests and run it, see bench/README.md; "" skips the level run)
# Environment: VESPERLINE_BENCH_JOBS=<n>   workloads measured at once (default 4)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
frames=${2:-300}
level=${3:-}
game=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -std=c++17 -O2 -I"$root" "$root/bench/make_bench_cart.cpp" "$root/tests/support/test_cart.cpp" \
    "$root/tests/support/bench_carts.cpp" -lcrypto -o "$work/make_bench_cart"
# One line per workload: its name, its cartridge, then any options of its runs.
: > "$work/list"
for name in frame cpu ram poll lcd-off objects halt double colour; do
    if [ "$name" = frame ]; then "$work/make_bench_cart" "$work/$name.ot"; else "$work/make_bench_cart" "--$name" "$work/$name.ot"; fi
    echo "$name $work/$name.ot" >> "$work/list"
done
if [ -n "$level" ]; then
    cp "$level" "$work/level.ot"
    echo "level $work/level.ot" >> "$work/list"
fi
if [ -n "$game" ]; then
    # The title from power-on; the world map and the demo's level from savestates the program writes
    # where they stand, running headless (the input script reaches the map) with the sound unit
    # only when the measured runs have one, so that they can load the savestates.
    cp "$game/game.ot" "$work/game.ot"
    title_end= map_frame= level_frame=
    . "$game/game.phases"
    if [ $((2 * frames)) -ge "$title_end" ]; then
        echo "N = $frames: the title phase ends at frame $title_end" >&2
        exit 1
    fi
    sound=--no-audio
    [ "${CALLGRIND_MODE:-}" = --headless ] && sound=
    phase_state() {  # <state file> <frames> [options]
        local state=$1 limit=$2
        shift 2
        rm -rf "$work/phase-saves" && mkdir "$work/phase-saves"
        "$program" --rom "$work/game.ot" --headless $sound --limit-frames "$limit" --save-dir "$work/phase-saves" \
            --save-state-file "$state" "$@" > /dev/null 2> "$work/phase-err" || { cat "$work/phase-err" >&2; exit 1; }
    }
    phase_state "$work/game-map.state" "$map_frame" --input "$(cat "$game/game.input")"
    phase_state "$work/game-level.state" "$level_frame"
    echo "game-title $work/game.ot" >> "$work/list"
    echo "game-map $work/game.ot --load-state-file $work/game-map.state" >> "$work/list"
    echo "game-level $work/game.ot --load-state-file $work/game-level.state" >> "$work/list"
fi

PROGRAM=$program FRAMES=$frames WORK=$work xargs -P "${VESPERLINE_BENCH_JOBS:-4}" -L 1 sh -c \
    'name=$1; cart=$2; shift 2; "$0/bench/callgrind_frames.sh" "$PROGRAM" "$cart" "$FRAMES" "$@" > "$WORK/$name.result"' \
    "$root" < "$work/list"
while read -r name _; do printf '%-10s %s\n' "$name" "$(cat "$work/$name.result")"; done < "$work/list"
