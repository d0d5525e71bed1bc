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
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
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
