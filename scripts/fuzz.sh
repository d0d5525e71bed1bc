#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for the given seconds (default 60), at most FUZZ_JOBS (default 3) at a time and at low
# priority. Seeds come from tests/fuzz/corpus/<harness>; what a run adds stays in
# build/fuzz/corpus/<harness>, crash inputs go to build/fuzz/artifacts/<harness>, logs to
# build/fuzz/logs. FUZZ_RUNS stops a harness after that many executions. Names after the seconds
# pick harnesses (cartridge savestate persistence data_mod input_script diff_script prefs options).
# Exits 1 when any harness found a problem.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
jobs="${FUZZ_JOBS:-3}"
runs="${FUZZ_RUNS:--1}"
"$root/scripts/setup.sh" clang libclang-rt-dev

build="$root/build/fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERLINE_TRANSLATED=OFF \
  -DVESPERLINE_TESTS=OFF -DVESPERLINE_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j4

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for seeds in "$root"/tests/fuzz/corpus/*/; do harnesses+=("$(basename "$seeds")"); done
fi
mkdir -p "$build/logs"

run_one() {
  local name="$1"
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  # Target output is silenced (-close_fd_mask); libFuzzer's and the sanitizers' reports remain.
  nice -n 10 "$build/tests/fuzz/fuzz_$name" "$build/corpus/$name" "$root/tests/fuzz/corpus/$name" \
    -max_total_time="$seconds" -runs="$runs" -timeout=30 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" >"$build/logs/$name.log" 2>&1 || true
}

running=0
for name in "${harnesses[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-14s %14s %8s %8s  %s\n' harness executions seconds corpus findings
for name in "${harnesses[@]}"; do
  log="$build/logs/$name.log"
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  elapsed="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
  corpus="$(find "$build/corpus/$name" -type f | wc -l)"
  findings="$(find "$build/artifacts/$name" -type f | wc -l)"
  [ "$findings" -eq 0 ] || status=1
  printf '%-14s %14s %8s %8s  %s\n' "$name" "${executions:-?}" "${elapsed:-?}" "$corpus" "$findings"
done
exit $status
