#!/usr/bin/env bash
# Installs what the tests need (Debian), builds with warnings as errors and
# runs the whole suite. Exits non-zero on any failure.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${FILTALLY_BUILD_DIR:-$top/build-test}

packages=(cmake ninja-build g++ libgtest-dev tmux strace util-linux)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$top" -B "$build" -G Ninja -DFILTALLY_WERROR=ON
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
