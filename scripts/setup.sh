#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing. Tooling scripts
# name their own extra packages as arguments (scripts/fuzz.sh adds clang).
set -euo pipefail
# zenity is the file chooser the program asks for the image when started without --rom.
packages=(build-essential cmake pkg-config libsdl2-dev libimgui-dev libgtest-dev libgmock-dev
          libbenchmark-dev libssl-dev zenity "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Another package install (an update, a desktop updater) may hold the package locks: wait for it,
# up to ten minutes, rather than fail at once. apt and dpkg hold their locks as record locks
# (fcntl), which the kernel lists in /proc/locks by device (major:minor, in hexadecimal) and inode;
# a whole-file lock (flock) on those files does not stop apt and is not waited for.
lock_wait_seconds=600
lock_held() {
  local place
  place="$(stat -c '%Hd %Ld %i' "$1" 2>/dev/null)" || return 1
  place="$(printf '%02x:%02x:%s' $place)"
  grep -Eq "(POSIX|OFDLCK) .* $place " /proc/locks 2>/dev/null
}
said_waiting=""
say_waiting_if_held() {
  if [ -z "$said_waiting" ] && lock_held "$1"; then
    echo "Waiting for another package install to finish (the package lock is held; up to $((lock_wait_seconds / 60)) minutes) ..."
    said_waiting=1
  fi
}
# apt-get update has no lock timeout of its own: its lists lock is waited for here.
update_package_lists() {
  local lists=/var/lib/apt/lists/lock deadline=$((SECONDS + lock_wait_seconds))
  while :; do
    say_waiting_if_held "$lists"
    while lock_held "$lists" && [ "$SECONDS" -lt "$deadline" ]; do sleep 1; done
    $sudo apt-get update -qq && return 0
    # A failure for another reason than the lock (no network, a broken source) ends the setup.
    lock_held "$lists" && [ "$SECONDS" -lt "$deadline" ] || return 1
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  update_package_lists
  say_waiting_if_held /var/lib/dpkg/lock-frontend
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=$lock_wait_seconds "${missing[@]}"
fi

# The ImGui package ships its SDL_Renderer backend as source among its documentation examples;
# images that leave documentation out of installs lack it, so take it from the package itself.
backend=/usr/share/doc/libimgui-dev/examples/backends/imgui_impl_sdlrenderer.cpp
if [ ! -f "$backend" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get download libimgui-dev >/dev/null && dpkg-deb -x libimgui-dev_*.deb extracted)
  $sudo install -D -m 644 "$tmp/extracted$backend" "$backend"
  rm -rf "$tmp"
fi
