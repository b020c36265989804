#!/usr/bin/env bash
# Builds filtally (Release, in build-bench), builds the benchmark trees in a
# temporary directory, times filtally against du and find and prints the
# medians, ratios, memory and system call counts. The trees are removed at
# the end, unless --trees DIR keeps them there for the next run.
# Usage: bash bench/run.sh [--rounds N] [--trees DIR]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${FILTALLY_BENCH_BUILD_DIR:-$top/build-bench}

# What the bench needs on a fresh Debian machine.
packages=(cmake ninja-build g++ python3 strace coreutils findutils time)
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

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" filtally >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/filtally-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$top/bench/bench.py" "$build/filtally" "$work" "$@"
