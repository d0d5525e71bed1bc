#!/usr/bin/env bash
# Installs what is missing, builds Vesperline and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVESPERLINE_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" --target vesperline
exec "$root/build/release/app/vesperline" "$@"
