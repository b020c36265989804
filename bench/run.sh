#!/usr/bin/env bash
# Builds filtally (Release, in build-bench), an earlier commit's filtally
# (in build-bench-base), the floor walker (bench/floor.c) and the slow file
# system (bench/slowfs.c), each of the last two with a compiler line of its
# own, builds the benchmark trees in a temporary directory and prints each
# figure, on them and on the machine's /usr, as a measured ratio against du,
# gdu or find beside its target and against the floor walker, with the
# checks of what each tool counted, peak memory and system calls. The trees are removed at the end, unless --trees
# DIR keeps them there for the next run. The slow file system is unmounted
# at the end however the bench ends.
# Usage: bash bench/run.sh [--rounds N] [--quick] [--trees DIR] [--only FIGURE,...|waits]
#                          [--baseline COMMIT] [--delay-us N]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${FILTALLY_BENCH_BUILD_DIR:-$top/build-bench}

# What the bench needs on a fresh Debian machine.
packages=(cmake ninja-build g++ gcc git python3 strace coreutils findutils time util-linux gdu fuse3 libfuse3-dev
  pkg-config)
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
ninja -j8 -C "$build" filtally >/dev/null

# The floor walker and the slow file system are the bench's own tools, not
# part of the CMake build.
floor=$build/floor
cc -std=c11 -O2 -pthread -Wall -Wextra -o "$floor" "$top/bench/floor.c"

slowfs=$build/slowfs
# shellcheck disable=SC2046 # pkg-config's flags are separate words
if ! cc -std=c11 -O2 -Wall -Wextra -o "$slowfs" "$top/bench/slowfs.c" $(pkg-config --cflags --libs fuse3); then
  echo "bench/slowfs.c did not build: the slow file system's figure is left out" >&2
  slowfs=""
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/filtally-bench.XXXXXX")
cleanup() {
  if mountpoint -q "$work/slow-mount" 2>/dev/null; then
    fusermount3 -u "$work/slow-mount" 2>/dev/null || fusermount3 -uz "$work/slow-mount" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# The bench runs in the background so that a signal to this script reaches
# it and it can take the slow file system down before the work folder goes.
python3 "$top/bench/bench.py" "$build/filtally" "$work" --floor "$floor" ${slowfs:+--slowfs "$slowfs"} "$@" &
bench=$!
trap 'kill -TERM "$bench" 2>/dev/null || true' TERM INT HUP
status=0
while kill -0 "$bench" 2>/dev/null; do
  status=0
  wait "$bench" || status=$?
done
exit "$status"
