#!/usr/bin/env bash
# Installs what is missing, builds both configurations and runs every test.
# The interpreter-only build runs the runtime, host and end-to-end tests; the build with
# translated routines runs the tests of the translated code. With VESPERLINE_WERROR=ON (as CI
# runs it) any compiler warning in the project's own code fails the build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"
status=0
for config in interp:OFF full:ON; do
  name="${config%%:*}"
  translated="${config##*:}"
  dir="$root/build/test-$name"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERLINE_TRANSLATED="$translated" \
    -DVESPERLINE_WERROR="${VESPERLINE_WERROR:-OFF}" >/dev/null
  cmake --build "$dir" -j"$jobs" || { status=1; continue; }
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 || status=1
done
exit $status
