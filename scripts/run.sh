#!/usr/bin/env bash
# Installs what is missing, builds Vesperline and runs it with the given arguments.
# Saves go to the per-user data directory (created when missing) unless --save-dir is given:
# the build tree is disposable, the player's saves are not.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVESPERLINE_TESTS=OFF >/dev/null
# Quiet when nothing needs building: the lines that only say a target is up to date are dropped,
# so what shows is what was built (compiler warnings among it) or why the build failed.
cmake --build "$root/build/release" -j"$(nproc)" --target vesperline 2>&1 |
  { grep -vE '^\[ *[0-9]+%\] Built target |^Consolidate compiler generated dependencies of target ' || true; }
program_dir="$root/build/release/app"

for arg in "$@"; do
  if [[ "$arg" == "--save-dir" ]]; then
    exec "$program_dir/vesperline" "$@"
  fi
done

# The data directory as the XDG rules name it (a relative XDG_DATA_HOME is ignored).
data_home="${XDG_DATA_HOME:-}"
[[ "$data_home" == /* ]] || data_home="${HOME:?HOME is not set}/.local/share"
save_dir="$data_home/vesperline"
mkdir -p "$save_dir"

# Saves beside the program, inside the build tree (where earlier versions of this script left
# them, and where the program started there on its own keeps them), are copied over at each
# launch, never overwriting a save of that name already in the data directory.
for old in "$program_dir"/*.sav "$program_dir"/*.rtc "$program_dir"/*.state[0-9]*; do
  [[ -f "$old" ]] || continue
  if [[ ! -e "$save_dir/$(basename "$old")" ]]; then
    cp -p "$old" "$save_dir/"
    echo "Copied $old to $save_dir/"
  fi
done

exec "$program_dir/vesperline" --save-dir "$save_dir" "$@"
